// The assistant's per-user data file "kuser.dat" and the site's default
// file: the record the settings page edits, the file's line format (shared
// with the screening engine, which reads and writes the same lines) and its
// safe replacement. Request-free: paths, texts and the random source come
// in as values, results go out as values.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view k_kuser_file = "kuser.dat";
inline constexpr std::string_view k_kdefault_file = "kdefault.dat";
// The library line the file names its format by.
inline constexpr std::string_view k_kuser_library = "KCOM2 v1.2c";
// Characters kept of the SMTP host and of an introduction offer's name.
inline constexpr std::size_t k_kuser_field_max = 511;
// The identifiers lie in 1 .. k_kuser_id_max.
inline constexpr int k_kuser_id_max = 32000;
// Opens of the temporary file tried before a write gives up.
inline constexpr int k_kuser_open_tries = 5;

// Defaults of a cleared record.
inline constexpr int k_kuser_check_mins = 60;
inline constexpr int k_kuser_report_days = 5;
inline constexpr int k_kuser_hold_days = 5;

// One introduction offer the engine made: a name and three numbers of its own.
struct intro_offer {
    std::string name;
    int n1 = 0, n2 = 0, n3 = 0;
    bool operator==(const intro_offer&) const = default;
};

struct kuser_rec {
    std::string smtp_address;  // the SMTP host the engine uses
    long last_check = 0;       // when the engine last checked the mailbox (seconds)
    int check_mins = k_kuser_check_mins;
    long last_report = 0;
    int report_days = k_kuser_report_days;
    int hold_days = k_kuser_hold_days;
    int intros_sent = 0;
    int report_id = 0;  // 1..32000 once drawn
    int offer_id = 0;
    std::vector<std::string> offer;  // introduction offer text
    std::vector<std::string> mpoh;   // message placed on hold
    std::vector<std::string> report;
    std::vector<std::string> nir;    // notification of introduction received
    std::vector<std::string> nirm;   // the same, no messages held
    std::vector<std::string> ifoa;   // inform friend of acceptance
    int hostiles_removed = 0;
    int current_held = 0;
    std::vector<std::string> friends;
    std::vector<std::string> gen_friend;
    std::vector<std::string> hostile;
    std::vector<std::string> gen_hostile;
    std::vector<intro_offer> intro_header;
    bool dirty = false;  // must be written
    bool operator==(const kuser_rec&) const = default;
};

// What a read found. A missing file and one that is there but cannot be
// opened are told apart: only a missing one may be replaced by defaults.
struct kuser_read_result {
    enum class status { read, missing, unreadable };
    status what = status::missing;
    kuser_rec rec;  // the file's values over a cleared record (cleared when not read)
    int err = 0;    // errno of a failed open or read
    bool ok() const { return what == status::read; }
};

// The file's values over a cleared record, whole lines (no length cut).
// Lines are "key value"; "#" lines, lines without a blank and unknown keys
// are ignored; numbers by the atoi rule; an intro_header with fewer than
// four parts is dropped. The record is not dirty.
kuser_read_result kuser_read(const std::string& path);
// The same from a text (a file's contents).
kuser_rec kuser_parse(std::string_view text);

// A report_id or offer_id of 0 is replaced by draw() (1 .. k_kuser_id_max)
// and the record is marked dirty.
void kuser_ids_fill(kuser_rec& rec, const std::function<int()>& draw);

// The file's text in its fixed order, lines ended by CR LF; every value has
// CR, LF and NUL turned into blanks. writer: the text of the first line.
std::string kuser_format(const kuser_rec& rec, std::string_view writer);

// What a write did.
struct kuser_write_result {
    enum class status { written, not_dirty, no_directory, failed };
    status what = status::failed;
    std::string log;  // the error-log line of a failure ("" otherwise)
    bool ok() const { return what == status::written || what == status::not_dirty; }
};

// Writes a dirty record: the text goes whole into tmp_path (a file beside
// path, named by the caller with the process id), which takes the old
// file's permission bits (0600 for a new file) and is renamed over path.
// A failure leaves the old file as it was and no temporary file. A missing
// directory gives no_directory without a log line.
kuser_write_result kuser_write(const kuser_rec& rec, const std::string& path, const std::string& tmp_path,
                               std::string_view writer);
