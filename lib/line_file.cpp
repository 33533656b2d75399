/*
 * Reads and writes "key value" line files and replaces whole files through a temporary one. A
 * replacement goes in a fixed order: temp_file opens the new file, finish writes, syncs and closes
 * it, and only then is it renamed over the target, so a reader of the target's name finds the old
 * text or the new one. Until finish is called the temp_file value owns the descriptor and the
 * file; after a successful finish the caller must rename or remove it.
 */
#include "lib/line_file.h"

#include "lib/checks.h"
#include "lib/fd_write.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int k_temp_name_tries = 5;  // fresh random names tried when one is taken

void pause_ms(const replace_retries& r, int ms) {
    // sleep_ms lets the caller supply the wait; usleep counts microseconds, so 100 ms becomes
    // 100000.
    if (r.sleep_ms)
        r.sleep_ms(ms);
    else
        ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// Opens the file for a new text; one that was there already is made 0600 too.
int open_new(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) (void)::fchmod(fd, 0600);
    return fd;
}

}  // namespace

kv_line kv_split(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const std::size_t sp = line.find(' ');
    kv_line out;
    // Without a blank sp is npos, and substr takes the whole line. Only the first blank separates:
    // "a  b" gives the key "a" and the value " b".
    out.key = std::string(line.substr(0, sp));
    if (sp != std::string_view::npos) out.value = std::string(line.substr(sp + 1));
    return out;
}

std::string kv_format(std::string_view key, std::string_view value) {
    std::string out = line_value_clean(key);
    out += ' ';
    out += line_value_clean(value);
    out += '\n';
    return out;
}

std::optional<std::vector<kv_line>> kv_read(const std::string& path, std::string_view stop_key, const kv_splitter& split) {
    line_file f(path);
    if (!f) return std::nullopt;
    std::vector<kv_line> out;
    std::string line;
    while (f.next(line)) {
        out.push_back(split(line));
        // Tested after the push, so the stop line is part of the result.
        if (!stop_key.empty() && out.back().key == stop_key) return out;
    }
    // next gives false both at the end and at a read error; without this test a half-read file
    // would pass for a complete one.
    if (f.failed()) return std::nullopt;
    return out;
}

std::optional<std::string> kv_copy_without(const std::string& path, const std::vector<std::string>& keys,
                                           const kv_splitter& split) {
    line_file f(path);
    if (!f) return std::nullopt;
    std::string out;
    std::string line;
    while (f.next(line)) {
        const std::string key = split(line).key;
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        // The line itself is copied, not its split parts, so a splitter that cuts keys or values
        // does not change the lines kept.
        out += line;
        out += '\n';
    }
    if (f.failed()) return std::nullopt;
    return out;
}

bool kv_append(const std::string& path, const std::vector<kv_line>& lines) {
    std::string text;
    for (const kv_line& l : lines) text += kv_format(l.key, l.value);
    std::FILE* f = fopen_private(path, "a");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also flushes the buffer, so a full disk may show only here.
    return std::fclose(f) == 0 && written;
}

// dir_fd_ stays AT_FDCWD here, so drop resolves the path just as open did.
temp_file::temp_file(std::string path, const std::function<void(const std::string&)>& make_parent)
    : path_(std::move(path)) {
    fd_ = open_new(path_);
    if (fd_ < 0 && errno == ENOENT && make_parent) {
        make_parent(path_);
        fd_ = open_new(path_);
    }
    if (fd_ < 0) {
        failed_ = step::open;
        err_ = errno;
    }
}

temp_file::temp_file(int dir_fd, const replace_options& opts) : dir_fd_(dir_fd) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int attempt = 0; attempt < k_temp_name_tries && fd_ < 0; ++attempt) {
        unsigned char rnd[k_replace_random_bytes];
        if (!os_random_bytes(rnd, sizeof rnd)) {
            failed_ = step::open;
            // No system call's errno is relied on here, so a fixed code is reported.
            err_ = EIO;
            return;
        }
        path_ = opts.temp_prefix;
        for (unsigned char c : rnd) {
            // Two hex digits a byte, high half first: 0x3f adds "3f", and 8 bytes add 16
            // characters.
            path_ += hex[c >> 4];
            path_ += hex[c & 15];
        }
        fd_ = ::openat(dir_fd, path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another try; any other error would meet the next name
        // too.
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        failed_ = step::open;
        err_ = errno;
        return;
    }
    // The mode given to openat is narrowed by the umask; fchmod sets it exactly.
    bool failed = ::fchmod(fd_, opts.mode) != 0;
    if (!failed && opts.owner && ::fchown(fd_, opts.owner->first, opts.owner->second) != 0) {
        if (opts.owner_failed)
            opts.owner_failed(errno);
        else
            failed = true;
    }
    if (failed) {
        failed_ = step::open;
        // errno is saved before close and unlink, which may change it. With fd_ at -1 the
        // destructor does nothing, so the file is removed here.
        err_ = errno;
        ::close(fd_);
        fd_ = -1;
        drop();
    }
}

void temp_file::drop() { ::unlinkat(dir_fd_, path_.c_str(), 0); }

temp_file::~temp_file() {
    if (fd_ < 0) return;
    ::close(fd_);
    drop();
}

bool temp_file::finish(std::string_view text) {
    // A second call writes nothing and repeats the first outcome.
    if (fd_ < 0) return done_;
    const int fd = fd_;
    // Given up before any step can fail, so the destructor neither closes the descriptor again nor
    // removes a finished file.
    fd_ = -1;
    // Synced before the caller's rename; otherwise a crash could leave the target's name on a file
    // whose data never reached the disk.
    if (!write_all(fd, text) || ::fsync(fd) != 0) {
        err_ = errno;
        failed_ = step::write;
        ::close(fd);
        drop();
        return false;
    }
    if (::close(fd) != 0) {
        err_ = errno;
        failed_ = step::close;
        drop();
        return false;
    }
    done_ = true;
    return true;
}

bool rename_retry(const std::string& from, const std::string& to, const replace_retries& r,
                  const std::function<void(int attempt)>& failed) {
    for (int i = 1; i <= r.rename_tries; ++i) {
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        if (failed) failed(i);
        // No pause after the last try: the defaults of 5 tries and 100 ms wait 400 ms at most.
        if (i < r.rename_tries) pause_ms(r, r.rename_pause_ms);
    }
    return false;
}

bool remove_retry(const std::string& path, const replace_retries& r, const std::function<void(int attempt, int err)>& failed) {
    for (int i = 1; i <= r.remove_tries; ++i) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        if (failed) failed(i, errno);
        pause_ms(r, r.remove_pause_ms);
    }
    return false;
}

bool replace_file(const std::string& path, const std::string& tmp, std::string_view text, const replace_retries& r) {
    temp_file out(tmp);
    if (!out || !out.finish(text)) return false;
    // The finished file no longer belongs to `out`, so a failed rename leaves tmp in place.
    return rename_retry(tmp, path, r);
}

replace_result replace_file_at(int dir_fd, const std::string& name, std::string_view text, const replace_options& opts) {
    replace_result r;
    // With a slash or a dot name the target could lie outside the directory of dir_fd. The empty
    // name of a path ending in '/' is refused here too.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        r.err = EINVAL;
        r.failed_step = temp_file::step::open;
        return r;
    }
    struct stat st;
    // The link itself is examined, so even one that points nowhere counts as an existing entry.
    if (opts.keep_existing && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        r.state = replace_result::status::kept;
        return r;
    }
    temp_file out(dir_fd, opts);
    if (!out || !out.finish(text)) {
        r.err = out.error();
        r.failed_step = out.failed_step();
        return r;
    }
    if (::renameat(dir_fd, out.path().c_str(), dir_fd, name.c_str()) != 0) {
        r.err = errno;
        ::unlinkat(dir_fd, out.path().c_str(), 0);
        return r;
    }
    r.state = replace_result::status::written;
    return r;
}

replace_result replace_file(const std::string& path, std::string_view text, const replace_options& opts) {
    const std::size_t slash = path.rfind('/');
    // "a/b/c" gives "a/b" and "c", "/c" gives "/" and "c", and a plain "c" is looked up in ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        replace_result r;
        r.err = errno;
        r.failed_step = temp_file::step::open;
        return r;
    }
    replace_result r = replace_file_at(fd, name, text, opts);
    ::close(fd);
    return r;
}
