/*
 * Writes the wizard's log: each message gets a severity word, is cut to a maximum length, stamped
 * with day and time and appended to the file. Errors are logged at every level, info from level 1,
 * debug from level 2. The write step counts bytes and rotates before a text would pass the limit.
 * With no file open it opens one itself, and the next successful open() leaves a note about that.
 */
#include "setup/wlog.h"

#include "lib/fd_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The position is the level number that info() and debug() compare with, so the order must stay.
constexpr const char* level_names[] = {"error", "info", "debug"};

}  // namespace

const char* wlog_level_name(int level) {
    return level >= 0 && level <= 2 ? level_names[level] : "";
}

int wlog_level_index(std::string_view name) {
    for (int i = 0; i <= 2; ++i)
        if (name == level_names[i]) return i;
    return -1;
}

bool wizard_log::open_path(int extra_flags) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra_flags, 0600);
    return fd_ >= 0;
}

bool wizard_log::open(const std::string& dir, const std::string& base) {
    close();
    base_ = base;
    path_ = dir + "/" + base + ".log";
    if (!open_path(O_APPEND)) return false;
    struct stat st;
    bytes_ = ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (fallback_) {
        fallback_ = false;
        error("Errors logged before inilog called see init.log");
    }
    return true;
}

void wizard_log::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool wizard_log::rotate() {
    close();
    const std::string b = base_.empty() ? std::string("klsetup") : base_;
    const std::string l0 = b + ".log", l1 = b + "1.log", l2 = b + "2.log";
    ::unlink(l2.c_str());
    // Oldest first: renaming the current log before this would overwrite the previous one.
    const bool first = ::rename(l1.c_str(), l2.c_str()) == 0;
    const bool second = ::rename(l0.c_str(), l1.c_str()) == 0;
    path_ = l0;
    const bool opened = open_path(O_TRUNC);
    // Reset before the debug() calls below, which come back through write() and could otherwise
    // start another rotation.
    bytes_ = 0;
    if (!second) {
        debug("rotate_logs: Cant rename " + l0 + " as " + l1 + "\n");
        debug("Maybe using emsg before rotate done or multiple copies running \n");
    }
    return first && second && opened;
}

std::size_t wizard_log::write(std::string_view text) {
    if (bytes_ + text.size() > wlog_rotate_bytes) {
        bytes_ = 0;
        rotate();
    }
    if (fd_ < 0) {
        // The fallback name serves only while no path is set; after a failed open() the same path
        // is tried again.
        if (path_.empty()) path_ = std::string(wlog_fallback);
        if (!open_path(O_APPEND)) {
            std::printf("Cant open logfile %s\n", path_.c_str());
            std::fflush(stdout);
            return 0;
        }
        struct stat st;
        bytes_ = ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
        fallback_ = true;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // Day 5 at 09:03:07 gives " 5 09:03:07 ", 12 characters; the padding keeps the width constant.
    std::snprintf(stamp, sizeof stamp, "%2d %02d:%02d:%02d ", tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(stamp, wlog_stamp_size);
    out += text;
    if (!write_all(fd_, out)) {
        std::printf("Error printing to log file\n");
        std::fflush(stdout);
        return 0;
    }
    bytes_ += text.size() + wlog_stamp_size;
    return text.size();
}

void wizard_log::line(std::string_view word, std::string_view text) {
    std::string l(word);
    l += text;
    if (l.size() > wlog_line_max - 1) l.resize(wlog_line_max - 1);
    if (!l.ends_with('\n') && l.size() <= wlog_line_end_max) l += '\n';
    write(l);
}

void wizard_log::error(std::string_view text) { line("Error: ", text); }

void wizard_log::error_errno(std::string_view text, int err) {
    line("Error: ", std::string(text) + " (" + std::strerror(err) + ")");
}

void wizard_log::info(std::string_view text) {
    if (level_ >= 1) line("Info:  ", text);
}

void wizard_log::debug(std::string_view text) {
    if (level_ >= 2) line("Debug: ", text);
}
