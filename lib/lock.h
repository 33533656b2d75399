// Lock files between processes, on a local disk or a network file system.
//
// A lock on a path P is the file P + "_lock". It is taken either by an
// exclusive create (standard method) or, for network file systems, by a
// hard link from a file unique to this process (NFS method). Locks older
// than a maximum age are broken by the next taker; with the standard
// method, so is a lock that names this host and whose recorded process is
// gone; a lock naming another host, or no host (a file written before locks
// named their host), is judged by its age alone, and so is every lock under
// the NFS method.
//
// The lock file holds one line, "PID=%d, DATA=%s, HOST=%s": the holder's
// process id, the caller's data text and the host part of the lock identity
// (the lock_id given to lock_setup). Without a lock_id the HOST part is left
// out. Files without it ("PID=%d, DATA=%s") are still read.
//
// The library reports through two callbacks that the program supplies to
// lock_setup, one for errors and one for information; both take a printf
// format and its arguments. Without callbacks, errors go to report_error
// and information lines to report_debug (lib/report.h).
//
// Known limit: with the NFS method (and with the standard method when the
// holder is alive but older than the maximum age), a stale lock is broken
// by looking at its age and then removing it by name, so two takers that
// break the same stale lock in the same instant can both end up holding
// it. With the standard method a holder keeps an flock on its lock file and
// a taker holds one while it breaks a lock, which closes that race for a
// holder that is gone.
#pragma once

#include <csignal>
#include <ctime>
#include <string>
#include <vector>

// printf-style report callback (format and its arguments).
typedef void (*lock_report)(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Return codes of lock_get.
constexpr int lock_locked = 1;           // locked now
constexpr int lock_forced = 2;           // held elsewhere, caller asked to force
constexpr int lock_already = 3;          // already held by this process
constexpr int lock_already_expiring = 4; // held by this process, release time set
constexpr int lock_busy = 0;             // held elsewhere after all tries, or failed
constexpr int lock_no_dir = -1;          // the directory of the path does not exist
constexpr int lock_bad_unique = -2;      // unique file cannot be examined after linking
constexpr int lock_cant_break = -3;      // a stale lock could not be removed

constexpr int lock_id_max = 39;          // characters of the lock identity
constexpr int lock_id_arg_max = 30;      // characters taken from the caller's id
constexpr int lock_path_max = 502;       // characters of the path in the lock-file name
constexpr int lock_unique_path_max = 300;// characters of the path in the unique name
constexpr int lock_unique_id_max = 40;   // characters of the id in the unique name
constexpr int lock_data_max = 200;       // characters of the data text in a lock file
constexpr int lock_owner_line_max = 512; // bytes of the first line read for the owner
constexpr int lock_tries_per_retry = 10; // tries per retry, 100 ms apart
constexpr int lock_try_pause_ms = 100;
constexpr int lock_unlink_tries = 3;     // further removal tries, 1 s apart

// One held lock. The file names are worked out when the lock is taken, so
// that lock_release_now can remove them without building anything.
struct lock_entry {
    std::string path;         // the locked path, without "_lock"
    int fd = -1;              // lock-file descriptor (standard method), else -1
    std::time_t expire = -1;  // when lock_idle removes it; -1 = not set
    std::string lock_name;    // path + "_lock"
    std::string unique_name;  // NFS method: the unique file; empty otherwise
    volatile std::sig_atomic_t released = 0;  // set by lock_release_now
};

// The process's lock state.
struct lock_state {
    int set_up = 0;
    std::string id = "0_undefined";
    std::string host;  // the host part of id (after "<pid>_"); empty without a lock_id
    int nfs = 0;
    int release_wait = 0;
    std::vector<lock_entry> table;
    lock_report error = nullptr;
    lock_report info = nullptr;
};

// Registers this process. May be called again: held locks are kept, each
// with the file names it was made with; the id, the method, the release
// wait and the callbacks are set anew. lock_id may be null (none). Returns 1.
int lock_setup(const char* lock_id, int nfs, int release_wait, lock_report error,
               lock_report info);

// Takes the lock on path. data is written into the lock file (may be null).
// retries x 10 + 1 tries, 100 ms apart; max_age in seconds (-1: never
// break a lock). Returns one of the codes above.
int lock_get(const std::string& path, const char* data, int retries, int max_age, int force);
// One try, without the pause after a lock is taken: for a walk that locks
// many users in turn (the purge). Results as lock_get without force.
int lock_get_once(const std::string& path, const char* data, int max_age);

// Index + 1 of this process's entry for path, 0 when none.
int lock_held(const std::string& path);

// Sets the entry's release time to now + release wait, then lock_idle.
// 1, or 0 when this process holds no lock on path.
int lock_expire_set(const std::string& path);

// Removes every held lock whose release time is set and reached.
void lock_idle();

// Removes this process's entry for path at once (no release wait), leaving
// every other held lock as it is. 1 removed, 0 when none is held.
int lock_free(const std::string& path);

// Releases everything at the end of the process. With a release wait, every
// entry without a release time gets now + release wait, and the call
// returns once all have expired and been removed.
void lock_end();

// Removes one entry's files: descriptor, unique file, lock file.
// 1 removed, 0 failed. The entry stays in the table.
int lock_remove(lock_entry& entry);

// Removes a file, with up to 3 more tries 1 s apart after a failure.
// A file that does not exist counts as removed. 0 removed, else -1.
int lock_unlink_retry(const std::string& path);

// Releases every held lock at once: closes descriptors and removes the
// files. Safe inside a signal handler: no allocation, no stdio, no sleep,
// no callback. Also safe when nothing is held.
void lock_release_now();

// Read access to the state (for tests and diagnostics).
const lock_state& lock_current();
