/*
 * Turns a user data file of "key value" lines into a kuser_rec and back. kuser_read loads the
 * whole file and hands it to kuser_parse, which feeds parse_line one line at a time; kuser_format
 * writes the same keys in a fixed order. The record's dirty flag links the two sides: parsing
 * clears it, kuser_ids_fill sets it when it draws an id, and kuser_write does nothing without it.
 * A write goes to a temporary file that then takes the place of the old one.
 */
#include "mail/assistant/kuser.h"

#include "lib/checks.h"
#include "lib/decimal.h"
#include "lib/line_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines are written with CR LF; parse_line strips either character, so files with plain LF are
// read just as well.
constexpr std::string_view k_eol = "\r\n";
// The mode of a file written where none was.
constexpr mode_t k_new_file_mode = 0600;

std::string cut(std::string_view v, std::size_t max) { return std::string(v.substr(0, max)); }

// The list of a list key; nullptr for another key.
std::vector<std::string>* list_of(kuser_rec& r, std::string_view key) {
    if (key == "offer") return &r.offer;
    if (key == "mpoh") return &r.mpoh;
    if (key == "report") return &r.report;
    if (key == "nir") return &r.nir;
    if (key == "nirm") return &r.nirm;
    if (key == "ifoa") return &r.ifoa;
    if (key == "friend") return &r.friends;
    if (key == "gen_friend") return &r.gen_friend;
    if (key == "hostile") return &r.hostile;
    if (key == "gen_hostile") return &r.gen_hostile;
    return nullptr;
}

// An unknown key matches nothing and is ignored. Since kuser_format writes known keys only, such a
// line is gone after the next write.
void number_of(kuser_rec& r, std::string_view key, std::string_view v) {
    if (key == "last_check") r.last_check = dec_long(v);
    else if (key == "check_mins") r.check_mins = dec_int(v);
    else if (key == "last_report") r.last_report = dec_long(v);
    else if (key == "report_days") r.report_days = dec_int(v);
    else if (key == "hold_days") r.hold_days = dec_int(v);
    else if (key == "hostiles_removed") r.hostiles_removed = dec_int(v);
    else if (key == "current_held") r.current_held = dec_int(v);
    else if (key == "intros_sent") r.intros_sent = dec_int(v);
    else if (key == "report_id") r.report_id = dec_int(v);
    else if (key == "offer_id") r.offer_id = dec_int(v);
}

// "name n1 n2 n3": the parts between blanks; fewer than four drop the entry.
void intro_of(kuser_rec& r, std::string_view v) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < v.size() && parts.size() < 4) {
        while (i < v.size() && v[i] == ' ') ++i;
        if (i >= v.size()) break;
        // find gives npos for the last part, and min turns that into the end of the text.
        const std::size_t e = std::min(v.find(' ', i), v.size());
        parts.push_back(v.substr(i, e - i));
        i = e;
    }
    if (parts.size() < 4) return;
    r.intro_header.push_back({cut(parts[0], k_kuser_field_max), dec_int(parts[1]), dec_int(parts[2]), dec_int(parts[3])});
}

// Splits at the first blank only, so a value may hold blanks itself. Empty lines, comments and
// lines without a blank leave the record unchanged.
void parse_line(kuser_rec& r, std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return;
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    const std::string_view key = line.substr(0, sp), value = line.substr(sp + 1);
    // A repeated smtp_address or number replaces the earlier one, while repeated intro_header and
    // list keys add entries. Numbers come last because they take whatever key is left.
    if (key == "smtp_address") r.smtp_address = cut(value, k_kuser_field_max);
    else if (key == "intro_header") intro_of(r, value);
    else if (auto* list = list_of(r, key)) list->emplace_back(value);
    else number_of(r, key, value);
}

void put(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += ' ';
    // A line break within a value would start a new line that the next kuser_parse reads as a key
    // of its own, so it is cleaned out here.
    out += line_value_clean(value);
    out += k_eol;
}

void put(std::string& out, std::string_view key, long value) { put(out, key, std::to_string(value)); }

// The title has to start with '#' for parse_line to skip it. It is written for an empty list too.
void section(std::string& out, std::string_view title, std::string_view key, const std::vector<std::string>& entries) {
    out += k_eol;
    out += title;
    out += k_eol;
    for (const std::string& e : entries) put(out, key, e);
}

// Takes the error number as an argument because later calls may change errno before the text is
// built.
std::string failure_text(const char* what, const std::string& path, int err) {
    return std::string(what) + " (" + path + ") (" + std::strerror(err) + ")";
}

}  // namespace

kuser_rec kuser_parse(std::string_view text) {
    kuser_rec r;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        parse_line(r, text.substr(pos, end - pos));
        pos = end + 1;
    }
    // A freshly parsed record matches its text, so there is nothing to write until a caller
    // changes it and sets the flag.
    r.dirty = false;
    return r;
}

kuser_read_result kuser_read(const std::string& path) {
    kuser_read_result res;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        res.err = errno;
        // Keeps a file that does not exist yet apart from one that exists but cannot be opened.
        res.what = errno == ENOENT ? kuser_read_result::status::missing : kuser_read_result::status::unreadable;
        return res;
    }
    std::string text;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // The error state and errno must be taken before fclose, which ends the stream and may set
    // errno itself.
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        res.err = err;
        res.what = kuser_read_result::status::unreadable;
        return res;
    }
    // Parsing waits until the whole file has been read without error, so a partly read file never
    // yields a record.
    res.rec = kuser_parse(text);
    res.what = kuser_read_result::status::read;
    return res;
}

// An id of 0 means none has been drawn. Ids already set are kept, and dirty makes the next
// kuser_write store the new ones.
void kuser_ids_fill(kuser_rec& rec, const std::function<int()>& draw) {
    if (rec.report_id == 0) {
        rec.report_id = draw();
        rec.dirty = true;
    }
    if (rec.offer_id == 0) {
        rec.offer_id = draw();
        rec.dirty = true;
    }
}

std::string kuser_format(const kuser_rec& r, std::string_view writer) {
    std::string out;
    out += "# ini file written by ";
    out += line_value_clean(writer);
    out += k_eol;
    out += "# library: ";
    out += k_kuser_library;
    out += k_eol;
    out += k_eol;
    out += "# Lines starting with # are comments";
    out += k_eol;
    out += k_eol;
    put(out, "smtp_address", r.smtp_address);
    put(out, "last_check", r.last_check);
    put(out, "check_mins", r.check_mins);
    put(out, "last_report", r.last_report);
    put(out, "report_days", r.report_days);
    put(out, "hold_days", r.hold_days);
    put(out, "hostiles_removed", r.hostiles_removed);
    put(out, "current_held", r.current_held);
    put(out, "intros_sent", r.intros_sent);
    section(out, "# Introduction Offer", "offer", r.offer);
    section(out, "# Message Placed on Hold", "mpoh", r.mpoh);
    section(out, "# Kovrin Report", "report", r.report);
    section(out, "# Notification of Introduction Received", "nir", r.nir);
    section(out, "# Notification of Introduction Received (no Messages)", "nirm", r.nirm);
    section(out, "# Inform Friend of Acceptance", "ifoa", r.ifoa);
    section(out, "# List of Friends", "friend", r.friends);
    section(out, "# List of Generic Friends", "gen_friend", r.gen_friend);
    section(out, "# List of Hostiles", "hostile", r.hostile);
    section(out, "# List of Generic Hostiles", "gen_hostile", r.gen_hostile);
    out += k_eol;
    out += "# Introduction Offers";
    out += k_eol;
    // The name and its three numbers go out in the order in which intro_of takes them apart.
    for (const intro_offer& o : r.intro_header)
        put(out, "intro_header",
            o.name + ' ' + std::to_string(o.n1) + ' ' + std::to_string(o.n2) + ' ' + std::to_string(o.n3));
    put(out, "report_id", r.report_id);
    put(out, "offer_id", r.offer_id);
    return out;
}

kuser_write_result kuser_write(const kuser_rec& rec, const std::string& path, const std::string& tmp_path,
                               std::string_view writer) {
    kuser_write_result res;
    // The record is const here, so dirty stays set after a successful write; clearing it is up to
    // the caller.
    if (!rec.dirty) {
        res.what = kuser_write_result::status::not_dirty;
        return res;
    }
    struct stat old {};
    // The rename puts a new file in place of the old one, so the old permission bits are read here
    // and given to the temporary file.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : k_new_file_mode;
    int err = 0;
    // Only a failure to create the temporary file or to set its mode leads to another try; later
    // failures return at once with a log text.
    for (int attempt = 1; attempt <= k_kuser_open_tries; ++attempt) {
        temp_file tmp(tmp_path);
        if (!tmp) {
            err = tmp.error();
            // A missing directory will not appear by trying again, so this ends the loop and gets
            // a status of its own.
            if (err == ENOENT || err == ENOTDIR) {
                res.what = kuser_write_result::status::no_directory;
                return res;
            }
            continue;
        }
        // Set before any content is written, so the data never stands in the file under another
        // mode.
        if (::chmod(tmp_path.c_str(), mode) != 0) {
            err = errno;
            continue;  // the temporary file goes with tmp
        }
        if (!tmp.finish(kuser_format(rec, writer))) {
            res.log = tmp.failed_step() == temp_file::step::close
                          ? failure_text("Unable to close user data file", path, tmp.error())
                          : failure_text("Unable to write user data file", path, tmp.error());
            return res;
        }
        // The content must be finished before this step, so that path changes from the old file
        // straight to a complete new one.
        if (!rename_retry(tmp_path, path, replace_retries{})) {
            err = errno;
            ::unlink(tmp_path.c_str());
            res.log = failure_text("Cannot write kuser data", path, err);
            return res;
        }
        res.what = kuser_write_result::status::written;
        return res;
    }
    // Reached when every try has failed; err holds the error of the last one.
    res.log = failure_text("Cannot write kuser data", path, err);
    return res;
}
