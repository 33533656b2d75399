// The wizard's log: klsetup.log in the working directory, with error, info
// and debug lines under a day-and-time stamp, a level that filters info and
// debug lines, and the two previous logs kept as klsetup1.log and
// klsetup2.log (rotated at every start and whenever the log passes
// wlog_rotate_bytes). Lines written before the log is set up go to init.log.
// Every open refuses a link in place of the file; new files are made 0600.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t wlog_rotate_bytes = 100000;
inline constexpr std::size_t wlog_line_max = 1024;     // the line buffer, level word included
inline constexpr std::size_t wlog_line_end_max = 510;  // longer lines get no added line end
inline constexpr std::size_t wlog_stamp_size = 12;     // "dd HH:MM:SS "
inline constexpr std::string_view wlog_fallback = "init.log";

enum class wlog_level { error = 0, info = 1, debug = 2 };

class wizard_log {
public:
    wizard_log() = default;
    ~wizard_log() { close(); }
    wizard_log(const wizard_log&) = delete;
    wizard_log& operator=(const wizard_log&) = delete;

    // Opens <dir>/<base>.log for appending; false when that fails.
    bool open(const std::string& dir, const std::string& base);
    void close();
    // Rotates the logs in the working directory and opens a fresh one; true
    // when both renames and the open went well.
    bool rotate();

    int level() const { return level_; }
    void set_level(int level) {
        if (level >= 0) level_ = level;
    }

    void error(std::string_view text);
    // The text with " (" + the system error text + ")" appended.
    void error_errno(std::string_view text, int err);
    void info(std::string_view text);
    void debug(std::string_view text);
    // Appends one line under the stamp; the bytes written, 0 when lost.
    std::size_t write(std::string_view line);

    const std::string& path() const { return path_; }

private:
    void line(std::string_view word, std::string_view text);
    bool open_path(int extra_flags);

    int level_ = 0;
    int fd_ = -1;
    std::string base_, path_;
    std::size_t bytes_ = 0;
    bool fallback_ = false;
};

const char* wlog_level_name(int level);
int wlog_level_index(std::string_view name);
