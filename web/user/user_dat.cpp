#include "web/user/user_dat.h"

#include "lib/report.h"
#include "lib/strings.h"
#include "mail/core/user_settings.h"

#include <algorithm>
#include <utility>

namespace {

// The keys whose lines keep up to k_user_long_line_max characters.
constexpr std::string_view k_long_line_keys[] = {"sig", "uaddress"};

}  // namespace

std::size_t user_dat_line_limit(std::string_view key) {
    const bool long_line = std::find(std::begin(k_long_line_keys), std::end(k_long_line_keys), key) != std::end(k_long_line_keys);
    return long_line ? k_user_long_line_max : k_user_line_max;
}

kv_line user_dat_split(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::size_t sp = line.find(' ');
    const std::size_t keep = user_dat_line_limit(line.substr(0, sp));
    if (line.size() > keep) {
        report_debugf("user_getinfo: truncated long user.dat setting - first 100 chars are (%.100s)\n",
                      std::string(line.substr(0, 100)).c_str());
        line = line.substr(0, keep);
        sp = line.find(' ');
    }
    kv_line out;
    out.key = std::string(line.substr(0, std::min(sp, k_str_max)));
    out.key = out.key.substr(0, out.key.find('\0'));
    if (sp != std::string_view::npos) {
        std::string_view v = line.substr(sp + 1);
        out.value = std::string(v.substr(0, v.find_first_of(std::string_view("\r\n\0", 3))));
    }
    return out;
}

std::optional<std::vector<kv_line>> user_dat_read(const std::string& path, std::string_view stop_key) {
    return kv_read(path, stop_key, user_dat_split);
}

std::optional<std::string> user_dat_copy_without(const std::string& path, const std::vector<std::string>& keys) {
    return kv_copy_without(path, keys, user_dat_split);
}

std::string user_dat_appendix(const std::vector<kv_line>& lines) {
    std::string text;
    for (const kv_line& l : lines) text += kv_format(l.key, l.value);
    text += kv_format(k_user_has_checksum_key, k_user_no_check);
    return text;
}

bool user_dat_append(const std::string& path, const std::vector<kv_line>& lines) {
    std::vector<kv_line> all = lines;
    all.push_back({std::string(k_user_has_checksum_key), std::string(k_user_no_check)});
    return kv_append(path, all);
}

replace_retries user_dat_retries(std::function<void(int ms)> sleep_ms) {
    replace_retries r;
    r.rename_tries = k_user_rename_tries;
    r.rename_pause_ms = k_user_rename_pause_ms;
    r.remove_tries = k_user_remove_tries;
    r.remove_pause_ms = k_user_remove_pause_ms;
    r.sleep_ms = std::move(sleep_ms);
    return r;
}

bool user_dat_replace(const std::string& path, const std::string& tmp, std::string_view text,
                      std::function<void(int ms)> sleep_ms) {
    return replace_file(path, tmp, text, user_dat_retries(std::move(sleep_ms)));
}
