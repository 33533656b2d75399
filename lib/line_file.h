// Key/value line files: text files of "key value" lines (the key up to the
// first blank, the value after it), as the configuration, res.dat, the
// user settings and the other per-user and per-site files are written.
//
// line_file reads a file line by line through stdio (it starts faster than
// a stream, which matters for a program started once per request); the
// kv_ functions read, copy and append such lines; temp_file, rename_retry
// and remove_retry replace a file safely: the new text written whole to a
// temporary file beside it, then renamed over the old one, with retries
// for a file that another process holds for a moment.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

class line_file {
public:
    explicit line_file(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
    ~line_file() {
        if (f_) std::fclose(f_);
        std::free(buf_);
    }
    line_file(const line_file&) = delete;
    line_file& operator=(const line_file&) = delete;

    explicit operator bool() const { return f_ != nullptr; }

    // The next line without its LF (a CR stays); false at the end.
    bool next(std::string& line) {
        if (!f_) return false;
        ssize_t n = ::getline(&buf_, &cap_, f_);
        if (n < 0) return false;
        line.assign(buf_, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }

    // true when reading stopped at an error rather than at the end.
    bool failed() const { return f_ && std::ferror(f_); }

private:
    std::FILE* f_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
};

// One line of a key/value file.
struct kv_line {
    std::string key, value;
};

// How a file's lines are split (a file format may cut keys or values).
using kv_splitter = std::function<kv_line(std::string_view line)>;

// The line split at its first blank: the key before it, the value after it
// (no blank: the whole line is the key, the value is empty). A final LF is
// dropped first.
kv_line kv_split(std::string_view line);

// The line "key value\n" with CR, LF and NUL in the key and value turned
// into blanks: no value adds a line to the file.
std::string kv_format(std::string_view key, std::string_view value);

// The file's lines split by `split`, up to and with the first line whose
// key is stop_key (every line when stop_key is empty); nullopt when the file
// cannot be opened or a read fails.
std::optional<std::vector<kv_line>> kv_read(const std::string& path, std::string_view stop_key = {},
                                            const kv_splitter& split = kv_split);

// The file's text without the lines whose key (split by `split`) is one of
// `keys`; every other line is kept byte for byte, each ended by an LF.
// nullopt when the file cannot be opened or a read fails.
std::optional<std::string> kv_copy_without(const std::string& path, const std::vector<std::string>& keys,
                                           const kv_splitter& split = kv_split);

// Appends the lines (kv_format) to the file, made 0600 when it is new; false
// when it cannot be opened or written.
bool kv_append(const std::string& path, const std::vector<kv_line>& lines);

// The retries of a file replacement. The defaults are the counts and pauses
// the user settings writer has always used.
inline constexpr int k_replace_rename_tries = 5;
inline constexpr int k_replace_rename_pause_ms = 100;
inline constexpr int k_replace_remove_tries = 9;
inline constexpr int k_replace_remove_pause_ms = 200;

struct replace_retries {
    int rename_tries = k_replace_rename_tries;        // renames tried, a pause between two
    int rename_pause_ms = k_replace_rename_pause_ms;
    int remove_tries = k_replace_remove_tries;        // removes tried, a pause after each failed one
    int remove_pause_ms = k_replace_remove_pause_ms;
    std::function<void(int ms)> sleep_ms;             // the pauses (unset: usleep)
};

// Options of a replacement made in a directory that another user can
// write (the setup wizard, running as root, writes into the web server's
// directories). The temporary file gets a fresh random name beginning with
// temp_prefix and is created with O_CREAT|O_EXCL|O_NOFOLLOW relative to
// the directory's descriptor, so no planted name or link is ever opened;
// its mode and owner are set on the descriptor, whatever the umask; the
// finished file is renamed over the target's name in the same directory.
// keep_existing: any entry already there under the name (a link too) stays
// as it is and counts as success.
inline constexpr std::size_t k_replace_random_bytes = 8;
struct replace_options {
    mode_t mode = 0600;
    std::optional<std::pair<uid_t, gid_t>> owner;  // unset: the writer's own
    std::string temp_prefix = ".tmp-";
    bool keep_existing = false;
    // Set: a failed owner change is reported here (with errno) and the
    // write goes on with the writer's own user; unset: the write fails.
    std::function<void(int err)> owner_failed;
};

// A temporary file being written: created 0600 (truncated and made 0600
// when it is there), written whole, synced and closed by finish. A file not finished
// is removed when the value goes.
class temp_file {
public:
    // The step that failed.
    enum class step { none, open, write, close };

    // Opens the file; when its directory is missing, make_parent (if given)
    // is called with the path once and the open is tried again.
    explicit temp_file(std::string path, const std::function<void(const std::string&)>& make_parent = {});
    // A file of a random name in the directory of dir_fd (which must stay
    // open while the value lives), created as `opts` says.
    temp_file(int dir_fd, const replace_options& opts);
    ~temp_file();
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    // true when the file is open (or finished).
    explicit operator bool() const { return fd_ >= 0 || done_; }
    const std::string& path() const { return path_; }
    // The step that failed and its errno.
    step failed_step() const { return failed_; }
    int error() const { return err_; }

    // Writes the text, syncs and closes the file: true when all of it went
    // well; otherwise the file is removed and failed_step/error tell why.
    bool finish(std::string_view text);

private:
    void drop();
    std::string path_;  // the name within dir_fd_ when that is set
    int dir_fd_ = AT_FDCWD;
    int fd_ = -1;
    bool done_ = false;
    step failed_ = step::none;
    int err_ = 0;
};

// Renames `from` over `to`, up to r.rename_tries times with r.rename_pause_ms
// between two tries; failed(try) is told of each failed try (1, 2, ...)
// with errno set. true when renamed.
bool rename_retry(const std::string& from, const std::string& to, const replace_retries& r,
                  const std::function<void(int attempt)>& failed = {});

// Removes the file, up to r.remove_tries times with r.remove_pause_ms after
// each failed try; a file that is not there counts as removed. failed(try,
// errno) is told of each failed try. true when the file is gone.
bool remove_retry(const std::string& path, const replace_retries& r,
                  const std::function<void(int attempt, int err)>& failed = {});

// The whole replacement: the text written to tmp (temp_file), then tmp
// renamed over path (rename_retry). false when either failed; a temporary
// file that could not be written is removed, one that could not be renamed
// stays for the reader that looks for it.
bool replace_file(const std::string& path, const std::string& tmp, std::string_view text, const replace_retries& r = {});

// What a replacement in a directory came to.
struct replace_result {
    enum class status { written, kept, failed };
    status state = status::failed;
    int err = 0;                                  // errno of the failed step
    temp_file::step failed_step = temp_file::step::none;  // none with state failed: the rename
    explicit operator bool() const { return state != status::failed; }
};

// The text written under a random name in the directory of dir_fd and
// renamed over `name` (one component, no '/'), as `opts` says. A failed
// write, close or rename removes the temporary file and leaves the old one.
replace_result replace_file_at(int dir_fd, const std::string& name, std::string_view text, const replace_options& opts);
// The same for a path: its directory (as given, links followed) opened first.
replace_result replace_file(const std::string& path, std::string_view text, const replace_options& opts);
