// The per-request user lock: one lock file per user directory, taken
// before the settings are read and released at the end of the request.
// A request decides once whether it must wait for the lock, tries once
// (and runs read-only when it is busy), or takes none.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The settings the lock uses.
struct user_lock_settings {
    bool no_locks = false;     // `no_locks`
    int lock_wait = 5;         // `lock_wait`: seconds a must-lock request waits
    int lock_old = 300;        // `lock_old`: seconds after which a lock file is stale
    int lock_force_wait = 0;   // `lock_force_wait`
    bool nfs = false;          // `nfs`
    std::string lock_id;       // `lock_id`
    int pause = 0;             // `pause`: seconds to sleep after taking the lock
    std::string user_prefix;   // `user_prefix`
};

// What the lock decision looks at in the request.
struct user_lock_request {
    std::string login;         // login name ("" when unknown)
    std::string cmd;           // the command being dispatched
    bool post = false;         // the request is a POST
    std::string page;          // form item `page`
    std::vector<std::string> item_names;  // names of the form and query items
    std::string user_directory;           // the login's user directory ("" when none)
    std::function<bool()> settings_changed;       // the settings-changed flag
    std::function<bool()> prefix_variable_set;    // a template variable with the user prefix has a value
};

// The request's decision and whether the lock is held.
struct user_lock_state {
    int read_only = 0;
    int must_lock = 0;
    int quick_try = 0;
    int held = 0;
    std::string path;  // the locked path ("<user dir>/user")
};

// Commands, buttons and fields that change the settings or a folder and so wait for the lock.
bool user_lock_must_name(std::string_view name, bool post);
// Decides (once) and takes the lock. 1 when the request may go on, 0 when a needed lock was not had.
// Directories for the user are made only under the create flag.
int user_lock(user_lock_state& ls, const user_lock_settings& cfg, const user_lock_request& req, bool create);
// Releases a held lock (with the configured release wait).
void user_lock_release(user_lock_state& ls);
// The request's last release: before the wait the process gives its memory
// back to the system (lib/resident.h), so a caller frees what it no longer
// needs first. Nothing runs after it but the end of the process.
void user_lock_release_last(user_lock_state& ls);
// Signal-handler release: unlinks the held lock's files at once. Async-signal-safe.
void user_lock_release_now();
// Forces the next decision to must-lock (the cookie login).
void user_lock_force_must(user_lock_state& ls);
// Releases a held lock and forgets the decision (the purge, between users).
void user_lock_reset(user_lock_state& ls);

// A second lock beside the request's own, on another user's directory
// ("<user dir>/user", the same lock file that user's own requests take):
// taken with the must-lock wait (`lock_wait`, `lock_old`) and freed alone and
// at once by release() or the end of the object, so the request's own lock
// stays held.
class user_lock_other {
public:
    enum class outcome { held, not_needed, busy };
    user_lock_other() = default;
    user_lock_other(const user_lock_other&) = delete;
    user_lock_other& operator=(const user_lock_other&) = delete;
    ~user_lock_other() { release(); }
    // not_needed under `no_locks`, for a missing directory, and for a path this process already holds
    // (which stays as it was); busy when the wait ran out.
    outcome take(const user_lock_settings& cfg, const std::string& user_directory, std::string_view cmd);
    // One try without waiting and without the pause after taking (a walk over many users).
    outcome take_once(const user_lock_settings& cfg, const std::string& user_directory, std::string_view cmd);
    void release();
    bool held() const { return held_; }

private:
    std::string path_;
    bool held_ = false;
};

struct user_file_hooks;
// Points the settings file's lock hooks (lock, read_only, lock_held) at this lock. The three records must
// outlive the hooks.
void user_lock_bind(user_file_hooks& hooks, user_lock_state& ls, const user_lock_settings& cfg,
                    const user_lock_request& req);
