#include "lib/lock.h"

#include "lib/checks.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "lib/decimal.h"
#include "lib/fd_write.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

lock_state st;

void default_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = vformat_string(fmt, ap);
    va_end(ap);
    report_error(t);
}

void default_info(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = vformat_string(fmt, ap);
    va_end(ap);
    report_debug(t);
}

// Looked up at each report, so callbacks given to a later lock_setup take effect at once; a null
// one falls back to the default.
lock_report err() { return st.error ? st.error : default_error; }
lock_report info() { return st.info ? st.info : default_info; }

// Blocks every signal for its lifetime, so that a signal handler calling
// lock_release_now never sees the table half changed, nor a lock file that
// exists on disk but has no entry yet.
class signal_block {
public:
    signal_block() {
        sigset_t all;
        sigfillset(&all);
        // The previous mask is saved, so blocks can nest: lock_remove inside drop_entry restores
        // "all blocked", and only the outer destructor lets signals in again.
        sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~signal_block() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signal_block(const signal_block&) = delete;
    signal_block& operator=(const signal_block&) = delete;

private:
    sigset_t old_;
};

void sleep_ms(int ms) {
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into ts, so an interrupted sleep goes on with what
    // remains. 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::string lock_file_name(const std::string& path) {
    // The path is cut before the suffix is added, so the suffix always survives.
    return path.substr(0, lock_path_max) + "_lock";
}

std::string unique_file_name(const std::string& path) {
    return path.substr(0, lock_unique_path_max) + "_" + st.id.substr(0, lock_unique_id_max);
}

constexpr std::string_view k_host_tag = ", HOST=";

// "PID=%d, DATA=%.200s, HOST=%s\n" (no HOST part without a host); neither
// the data text nor the host can add a line to the file.
std::string lock_contents(const char* data) {
    char buf[64 + lock_data_max];
    if (data) {
        const std::string d = line_value_clean(std::string_view(data).substr(0, lock_data_max));
        std::snprintf(buf, sizeof buf, "PID=%d, DATA=%s", static_cast<int>(getpid()), d.c_str());
    } else {
        std::snprintf(buf, sizeof buf, "PID=%d, DATA=NULL", static_cast<int>(getpid()));
    }
    std::string text = buf;
    if (!st.host.empty()) {
        text += k_host_tag;
        text += st.host;
    }
    text += '\n';
    return text;
}

// The holder named by a lock file's first line.
struct lock_owner {
    long pid = -1;          // -1 when unreadable
    bool has_host = false;  // false for a file without a HOST part
    std::string host;
};

// Reads "PID=%d, DATA=%s[, HOST=%s]". The HOST part is the last one on the
// line, so a data text that happens to hold the tag does not hide it.
lock_owner parse_owner(std::string_view line) {
    lock_owner o;
    if (const size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
    if (line.size() < 4) return o;
    o.pid = std::strtol(std::string(line.substr(4)).c_str(), nullptr, 10);
    const size_t tag = line.rfind(k_host_tag);
    if (tag != std::string_view::npos) {
        o.has_host = true;
        o.host = std::string(line.substr(tag + k_host_tag.size()));
    }
    return o;
}

// Plain removal; a file that is already gone counts as removed.
int unlink_once(const std::string& name) {
    if (unlink(name.c_str()) == 0 || errno == ENOENT) return 0;
    return -1;
}

// Owner process id from the first line of a lock file; -1 when unreadable.
long read_owner(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return -1;
    char line[lock_owner_line_max + 1] = {};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // Keeps line + 4, the place after "PID=", inside the text. "PID=1234, DATA=x" is read from
    // "1234, DATA=x", and dec_long stops at the comma with 1234.
    if (!got || std::strlen(line) < 4) return -1;
    return dec_long(line + 4);
}

// The holder named by the first line of an open lock file.
lock_owner read_owner_fd(int fd) {
    char line[lock_owner_line_max + 1] = {};
    const ssize_t got = pread(fd, line, lock_owner_line_max, 0);
    if (got < 4) return lock_owner{};
    return parse_owner(std::string_view(line, static_cast<size_t>(got)));
}

// true when the process id names no living process on this host.
bool process_gone(long pid) {
    if (pid <= 0 || pid > static_cast<long>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

// A lock file is valid while now <= its status-change time + max age.
// 1 valid, 0 absent (or broken here), -3 stale and could not be removed.
int check_stale(const std::string& lockname, int max_age, bool retry_removal) {
    struct stat sb;
    if (stat(lockname.c_str(), &sb) != 0) return 0;
    // With a change time of 1000 and max_age 60 the file is valid through 1060 and removed from
    // 1061 on.
    if (static_cast<std::time_t>(sb.st_ctime) + max_age >= std::time(nullptr)) return 1;
    // With retry_removal the call may sleep for seconds between attempts; without it there is one
    // attempt.
    int r = retry_removal ? lock_unlink_retry(lockname) : unlink_once(lockname);
    if (r != 0) {
        err()("LOCK: Failed to remove link file on timeout {%s}.", lockname.c_str());
        return -3;
    }
    return 0;
}

int check_stale(const std::string& lockname, int max_age, bool retry_removal);

// STD method: the lock file is stale when it is older than the max age, or when it names this host
// and the process it names is gone there. A lock of another host, or one naming no host, is judged
// by its age alone: its process id means nothing here. A holder keeps an exclusive flock on its lock file, and so does a taker while it examines
// and removes one, so a taker never removes a file that another taker has just made. Holders that
// keep no flock (or a lock that cannot be opened) are judged as before.
// 1 valid, 0 absent (or broken here), -3 stale and could not be removed.
int check_stale_std(const std::string& lockname, int max_age) {
    const int fd = open(lockname.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? 0 : check_stale(lockname, max_age, true);
    fd_closer closer{fd};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return check_stale(lockname, max_age, true);
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0) return 1;
    if (stat(lockname.c_str(), &named) != 0) return 0;
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return 1;  // replaced meanwhile
    const bool old = static_cast<std::time_t>(held.st_ctime) + max_age < std::time(nullptr);
    const lock_owner owner = read_owner_fd(fd);
    const bool here = owner.has_host && !st.host.empty() && owner.host == st.host;
    const bool gone = here && process_gone(owner.pid);
    if (!old && !gone) return 1;
    if (gone) info()("LOCK: Holder %ld of {%s} is gone", owner.pid, lockname.c_str());
    if (lock_unlink_retry(lockname) != 0) {
        err()("LOCK: Failed to remove link file on timeout {%s}.", lockname.c_str());
        return -3;
    }
    return 0;
}

void append_entry(const std::string& path, int fd, const std::string& lockname,
                  const std::string& unique) {
    lock_entry e;
    e.path = path;
    e.fd = fd;
    // -1 means no release time is set. Callers hold a signal_block, since push_back may move the
    // table that lock_release_now reads.
    e.expire = -1;
    e.lock_name = lockname;
    e.unique_name = unique;
    st.table.push_back(std::move(e));
}

int try_nfs(const std::string& path, const char* data, int max_age) {
    const std::string lockname = lock_file_name(path);
    const std::string unique = unique_file_name(path);
    if (max_age == -1) lock_unlink_retry(unique);

    const std::string contents = lock_contents(data);
    FILE* f = fopen_private(unique, "wb");
    if (!f) {
        if (errno == ENOENT) return -1;
        err()("LOCK: Failed to create Unique file {%s} {%s}", unique.c_str(), std::strerror(errno));
        return 0;
    }
    bool ok = std::fputs(contents.c_str(), f) >= 0;
    int saved = errno;
    if (std::fclose(f) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        err()("LOCK: Failed to create Unique file {%s} {%s}", unique.c_str(), std::strerror(saved));
        unlink_once(unique);
        return 0;
    }

    if (max_age != -1) {
        int s = check_stale(lockname, max_age, false);
        if (s != 0) {
            unlink_once(unique);
            return s == 1 ? 0 : -3;
        }
    }

    signal_block block;
    struct stat us;
    if (link(unique.c_str(), lockname.c_str()) != 0) {
        int saved_link = errno;
        // Over NFS a link can be made and still be reported as failed: a
        // unique file with two links is linked all the same.
        if (stat(unique.c_str(), &us) != 0 || us.st_nlink != 2) {
            err()("LOCK: Error linking to lock file {%s=%s} {%s}", lockname.c_str(), unique.c_str(),
                  std::strerror(saved_link));
            unlink_once(unique);
            return 0;
        }
    }
    if (stat(unique.c_str(), &us) != 0) {
        err()("LOCK: Failed to create uid file {%s}.", unique.c_str());
        unlink_once(unique);
        return -2;
    }
    if (us.st_nlink != 2) {
        err()("LOCK: Detected %d links, on {%s} {%s}.", static_cast<int>(us.st_nlink),
              lockname.c_str(), unique.c_str());
        unlink_once(unique);
        return 0;
    }
    struct stat ls;
    if (stat(lockname.c_str(), &ls) != 0) {
        info()("LOCK: Failed to generate Link file {%s} {%s}.", lockname.c_str(), std::strerror(errno));
        unlink_once(unique);
        return 0;
    }
    if (ls.st_dev != us.st_dev || ls.st_ino != us.st_ino) {
        err()("LOCK: Error linked to incorrect file {%s=%s}", lockname.c_str(), unique.c_str());
        unlink_once(unique);
        return 0;
    }
    long owner = read_owner(lockname);
    if (owner != static_cast<long>(getpid())) {
        err()("LOCK: process %d has this locked not me.{%s=%s}", static_cast<int>(owner),
              lockname.c_str(), unique.c_str());
        unlink_once(unique);
        return 0;
    }
    append_entry(path, -1, lockname, unique);
    return 1;
}

int try_std(const std::string& path, const char* data, int max_age) {
    const std::string lockname = lock_file_name(path);
    const std::string contents = lock_contents(data);
    if (max_age != -1) {
        int s = check_stale_std(lockname, max_age);
        if (s == 1) return 0;
        if (s != 0) return s;
    }
    signal_block block;
    int fd = open(lockname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOENT ? -1 : 0;
    write_all(fd, contents);
    // Held while the descriptor is open; waits only while a taker examines the new file.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    append_entry(path, fd, lockname, std::string());
    return 1;
}

int lock_try(const std::string& path, const char* data, int max_age, bool pause = true) {
    int r = st.nfs ? try_nfs(path, data, max_age) : try_std(path, data, max_age);
    if (r == 1 && pause) {
        info()("LOCK: File locked {%s} (wait 1 m-second)", path.c_str());
        sleep_ms(1);
    }
    return r;
}

// Removes the entry at index i (its files, then its place in the table).
void drop_entry(size_t i) {
    signal_block block;
    // The result is not used: the entry goes even when its file could not be removed, otherwise
    // the loops in lock_end would not finish. The erase shifts later entries, so references into
    // the table are invalid after this call.
    lock_remove(st.table[i]);
    st.table.erase(st.table.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

int lock_setup(const char* lock_id, int nfs, int release_wait, lock_report error, lock_report inf) {
    std::string id = std::to_string(static_cast<int>(getpid()));
    if (lock_id) {
        id += '_';
        id += std::string(lock_id).substr(0, lock_id_arg_max);
    }
    if (id.size() > static_cast<size_t>(lock_id_max)) id.resize(lock_id_max);
    size_t colon = id.find(':');
    if (colon != std::string::npos) id.resize(colon);
    for (char& c : id)
        if (c == '.') c = '_';

    const size_t sep = id.find('_');
    signal_block block;
    st.id = id;
    st.host = sep == std::string::npos ? std::string() : line_value_clean(id.substr(sep + 1));
    st.nfs = nfs ? 1 : 0;
    st.release_wait = release_wait;
    st.error = error;
    st.info = inf;
    st.set_up = 1;
    if (st.nfs)
        info()("%s", release_wait ? "LOCK: Setup (NFS Server) (Forced)" : "LOCK: Setup (NFS Server)");
    else
        info()("%s", release_wait ? "LOCK: Setup (STD Server) (Forced*)" : "LOCK: Setup (STD Server)");
    return 1;
}

int lock_held(const std::string& path) {
    if (!st.set_up) return 0;
    for (size_t i = 0; i < st.table.size(); ++i) {
        if (!st.table[i].released && st.table[i].path == path) {
            info()("LOCK: I have a lock for this File {%s}", path.c_str());
            // One more than the index, so that 0 can mean not held: the entry at index 0 gives 1.
            // The number is good only until an entry is erased.
            return static_cast<int>(i) + 1;
        }
    }
    info()("LOCK: I do not have this File locked {%s}", path.c_str());
    return 0;
}

int lock_get(const std::string& path, const char* data, int retries, int max_age, int force) {
    if (path.empty() || !st.set_up) return 0;
    int held = lock_held(path);
    // A lock already held is not taken again: 4 says it is waiting for its release time, 3 that it
    // has none.
    if (held) return st.table[static_cast<size_t>(held - 1)].expire > -1 ? 4 : 3;

    // The added 1 is the first attempt, so retries of 0 still tries once.
    int tries = retries * lock_tries_per_retry + 1;
    info()("Retry %d times", retries * lock_tries_per_retry);
    for (int t = 0; t < tries; ++t) {
        int r = lock_try(path, data, max_age);
        if (r == 1) {
            info()("LOCK: Got lock on {%s}", path.c_str());
            return 1;
        }
        if (r == -2 || r == -3) return r;
        if (r == -1) {
            err()("LOCK: Directory does not exists. (New User?) {%s}", path.c_str());
            return -1;
        }
        // The first failed attempt ends with 2 and no table entry, so the caller goes on without a
        // lock and no later call here releases one.
        if (force) {
            info()("LOCK: Force lock on {%s}", path.c_str());
            return 2;
        }
        if (t + 1 < tries) sleep_ms(lock_try_pause_ms);
    }
    info()("LOCK: Failed in getting lock on {%s}", path.c_str());
    return 0;
}

int lock_get_once(const std::string& path, const char* data, int max_age) {
    if (path.empty() || !st.set_up) return 0;
    int held = lock_held(path);
    if (held) return st.table[static_cast<size_t>(held - 1)].expire > -1 ? 4 : 3;
    int r = lock_try(path, data, max_age, false);
    if (r == 1) return 1;
    if (r < 0) return r;
    return 0;
}

int lock_expire_set(const std::string& path) {
    if (!st.set_up) return 0;
    for (size_t i = 0; i < st.table.size(); ++i) {
        lock_entry& e = st.table[i];
        if (e.released || e.path != path) continue;
        // At time 1000 with a release_wait of 30 the entry falls due at 1030.
        e.expire = std::time(nullptr) + st.release_wait;
        info()("LOCK: Lock for (%d) {%s} expires in %d secs {%d}", static_cast<int>(i),
               path.c_str(), st.release_wait, static_cast<int>(e.expire));
        // With a release_wait of 0 the entry is already due and is dropped in this call, so e must
        // not be used afterwards.
        lock_idle();
        return 1;
    }
    info()("LOCK: lock for {%s} does not exist.", path.c_str());
    return 0;
}

void lock_idle() {
    if (!st.set_up) return;
    size_t i = 0;
    while (i < st.table.size()) {
        lock_entry& e = st.table[i];
        std::time_t now = std::time(nullptr);
        if (e.expire > -1 && e.expire <= now) {
            info()("LOCK: (%d){%s} Lock expired after %d secs", static_cast<int>(i), e.path.c_str(),
                   static_cast<int>(now - e.expire));
            // i stays where it is, because the next entry has moved into this place.
            drop_entry(i);
        } else {
            info()("LOCK: (%d){%s} Lock not expired yet (%d secs)", static_cast<int>(i),
                   e.path.c_str(), static_cast<int>(now - e.expire));
            ++i;
        }
    }
    info()("LOCK: Finish Idle");
}

int lock_free(const std::string& path) {
    if (!st.set_up) return 0;
    for (size_t i = 0; i < st.table.size(); ++i) {
        if (st.table[i].released || st.table[i].path != path) continue;
        info()("LOCK: (%d){%s} Lock freed", static_cast<int>(i), path.c_str());
        drop_entry(i);
        return 1;
    }
    return 0;
}

void lock_end() {
    if (!st.set_up) return;
    if (st.release_wait) {
        info()("Clearing locking (Force Wait)");
        std::time_t when = std::time(nullptr) + st.release_wait;
        // Entries that already have a release time keep it; the others get a full wait from now.
        // With a release_wait of 5 the call blocks for about five seconds.
        for (lock_entry& e : st.table)
            if (e.expire <= -1) e.expire = when;
        lock_idle();
        while (!st.table.empty()) {
            sleep_ms(1000);
            lock_idle();
        }
    } else {
        // Taken from the back, so no remaining entry has to move.
        info()("Clearing locking");
        while (!st.table.empty()) drop_entry(st.table.size() - 1);
    }
}

int lock_remove(lock_entry& e) {
    if (!st.set_up || e.path.empty()) return 0;
    signal_block block;
    if (e.released) return 1;  // already released from a signal handler
    info()("LOCK: Removal of Lock {%s}", e.path.c_str());
    if (e.fd >= 0) {
        close(e.fd);
        e.fd = -1;
    }
    const bool nfs = !e.unique_name.empty();
    // The unique file goes first, so the path stays locked until the lock name itself is removed.
    if (nfs && lock_unlink_retry(e.unique_name) != 0)
        err()("LOCK: Error removing unique file '%s', %s", e.unique_name.c_str(), std::strerror(errno));
    // For a linked lock there is one plain unlink, and a name already gone counts as an error;
    // lock_unlink_retry counts it as removed.
    int r = nfs ? (unlink(e.lock_name.c_str()) == 0 ? 0 : -1) : lock_unlink_retry(e.lock_name);
    // Set even when the removal failed, so neither lock_held nor lock_release_now considers the
    // entry again. Signals are still blocked, so no handler runs between removal and mark.
    e.released = 1;
    if (r != 0) {
        err()("LOCK: Error removing link '%s', %s", e.lock_name.c_str(), std::strerror(errno));
        return 0;
    }
    return 1;
}

int lock_unlink_retry(const std::string& path) {
    if (unlink_once(path) == 0) return 0;
    // One attempt has been made already; each further one follows a second's sleep, so a failing
    // call lasts at least lock_unlink_tries seconds. unlink_once comes last, which leaves its
    // errno for the caller's report.
    for (int i = 0; i < lock_unlink_tries; ++i) {
        info()("LOCK: Failed removing file {%s}", path.c_str());
        sleep_ms(1000);
        if (unlink_once(path) == 0) return 0;
    }
    return -1;
}

void lock_release_now() {
    // Only reads of the table and async-signal-safe calls.
    const size_t n = st.table.size();
    // Entries are marked but not erased, since erasing could free memory inside a handler. A later
    // drop_entry finds released set and only takes the entry out.
    lock_entry* t = st.table.data();
    for (size_t i = 0; i < n; ++i) {
        lock_entry& e = t[i];
        if (e.released) continue;
        // Marked before the files go, so a second handler interrupting this one skips the entry.
        e.released = 1;
        if (e.fd >= 0) close(e.fd);
        if (!e.unique_name.empty()) unlink(e.unique_name.c_str());
        unlink(e.lock_name.c_str());
    }
}

// A reference to the live state, not a copy: entries seen through it change with later calls.
const lock_state& lock_current() { return st; }
