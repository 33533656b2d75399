#include "lib/line_file.h"

#include "lib/checks.h"
#include "lib/fd_write.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void pause_ms(const replace_retries& r, int ms) {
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
        if (!stop_key.empty() && out.back().key == stop_key) return out;
    }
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
    return std::fclose(f) == 0 && written;
}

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

temp_file::~temp_file() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
}

bool temp_file::finish(std::string_view text) {
    if (fd_ < 0) return done_;
    const int fd = fd_;
    fd_ = -1;
    if (!write_all(fd, text) || ::fsync(fd) != 0) {
        err_ = errno;
        failed_ = step::write;
        ::close(fd);
        ::unlink(path_.c_str());
        return false;
    }
    if (::close(fd) != 0) {
        err_ = errno;
        failed_ = step::close;
        ::unlink(path_.c_str());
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
    return rename_retry(tmp, path, r);
}
