#include "web/core/config.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "lib/checks.h"
#include "lib/strings.h"
#include "lib/line_file.h"
#include "web/core/request_context.h"
#include "lib/decimal.h"

namespace {

// The names in table order (lib/setting_keys.h).
constexpr const auto& names = setting_names;

// An open-addressing hash table of the names' positions, built at compile
// time, for the look-up by name (a name given twice finds its first position).
constexpr size_t name_slots = 512;
// Keeps half of the slots or more empty, so that a probe for an unknown name meets an empty slot
// and the search loops end.
static_assert(name_slots >= 2 * setting_count);

// FNV-1a over the bytes. The final mask stands for a modulo and needs name_slots to be a power of
// two.
constexpr size_t name_hash(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h & (name_slots - 1);
}

constexpr auto name_table = [] {
    std::array<std::int16_t, name_slots> t{};
    for (auto& e : t) e = -1;
    for (size_t i = 0; i < std::size(names); ++i) {
        size_t h = name_hash(names[i]);
        while (t[h] >= 0) h = (h + 1) & (name_slots - 1);
        t[h] = static_cast<std::int16_t>(i);
    }
    return t;
}();

constexpr std::string_view no_base_name = "brisel";
constexpr std::string_view templates_mark = "$templates";

struct built_in_default {
    setting s;
    const char* value;  // nullptr: the program URL
};

// Given, in this order, to every setting still unset after the read.
const built_in_default defaults[] = {
    {setting::cookie_ipcheck, "3"},     {setting::user_prefix, "u_"},
    {setting::ipcheck, "3"},            {setting::url_newpage, "true"},
    {setting::default_quota, "100000"}, {setting::default_max_dkbytes, "4000"},
    {setting::pop_timeout, "30"},       {setting::max_sends, "500"},
    {setting::read_flag, "O"},          {setting::mcache_kbytes, "10"},
    {setting::default_max_dmsgs, "100"},{setting::fetch_min, "200"},
    {setting::top, "_top"},             {setting::cache_posts, "true"},
    {setting::auto_logout_mins, "60"},  {setting::tqimg, nullptr},
    {setting::reply_prefix, ">"},       {setting::force_primary, "true"},
    {setting::utok_cookie, "true"},     {setting::lock_old, "300"},
    {setting::lock_wait, "5"},          {setting::pop_retry, "1"},
    {setting::pop_busy, "try again"},   {setting::set_charset, "true"},
    {setting::quote_attached, "true"},
};

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }


// Position of the last separator that counts, or npos. A separator right
// after ".cgi" does not count, and once one has been seen no later one does
// (path information after the program file).
size_t last_counting_sep(std::string_view t) {
    size_t last = std::string_view::npos;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!is_sep(t[i])) continue;
        // In /cgi-bin/x.cgi/a/b the separators at 0 and 8 count, while the one at 14 follows
        // ".cgi" and ends the scan, so the answer is 8. The i >= 4 test keeps i - 4 from wrapping
        // below zero.
        if (i >= 4 && t.substr(i - 4, 4) == ".cgi") break;
        last = i;
    }
    return last;
}

std::string cut_at_dot(std::string_view s) {
    size_t d = s.find('.');
    return std::string(d == std::string_view::npos ? s : s.substr(0, d));
}

// The next word of `v` from `pos` (skipping blanks and tabs); words end at
// a blank or tab, or at any character of `ends`.
std::string next_word(std::string_view v, size_t& pos, std::string_view ends = "") {
    while (pos < v.size() && is_blank(v[pos])) ++pos;
    size_t b = pos;
    while (pos < v.size() && !is_blank(v[pos]) && ends.find(v[pos]) == std::string_view::npos) ++pos;
    // pos is left on the character that ended the word, so a caller that expects a delimiter steps
    // over it itself.
    return std::string(v.substr(b, pos - b));
}

// Parses FIELD "pattern" VAR VALUE. From "!bob" top yes gives name From, pattern bob with negate
// 1, var top and value yes. A line with a missing part adds no rule.
void read_match(ini_settings& ini, std::string_view v) {
    size_t pos = 0;
    ini_match_rule r;
    r.name = next_word(v, pos);
    if (r.name.empty() || pos >= v.size()) return;
    ++pos;  // the one blank between FIELD and the opening quote
    if (pos >= v.size() || v[pos] != '"') return;
    size_t close = v.find('"', pos + 1);
    if (close == std::string_view::npos) return;
    r.pattern = std::string(v.substr(pos + 1, close - pos - 1));
    if (!r.pattern.empty() && r.pattern[0] == '!') {
        r.negate = 1;
        r.pattern.erase(0, 1);
    }
    pos = close + 1;
    r.var = next_word(v, pos);
    while (pos < v.size() && is_blank(v[pos])) ++pos;
    // VALUE runs to the end of the line, blanks included; line_file leaves a CR in place, so it is
    // cut off here.
    size_t e = v.find_first_of("\r\n", pos);
    r.value = std::string(v.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos));
    if (r.pattern.empty() || r.var.empty() || r.value.empty()) return;
    ini.match_rules.insert(ini.match_rules.begin(), std::move(r));
}

// 8-17 night gives from 8, to 17 and dir night. The '-' has to follow the first word directly, and
// a line lacking one of the three is ignored.
void read_work(ini_settings& ini, std::string_view v) {
    size_t pos = 0;
    work_range w;
    w.from = next_word(v, pos, "-");
    if (pos < v.size() && v[pos] == '-') ++pos;
    w.to = next_word(v, pos);
    w.dir = next_word(v, pos, "\n");
    if (w.from.empty() || w.to.empty() || w.dir.empty()) return;
    ini.work_ranges.push_back(std::move(w));
}

void read_tpl_set(ini_settings& ini, std::string_view v) {
    size_t pos = 0;
    std::string n = next_word(v, pos);
    long set = dec_long(n);
    if (set < 1 || set > tpl_set_max) return;
    if (pos < v.size()) ++pos;  // the delimiter after N
    // Set N sits at index N - 1. A leading $templates stays as written, since the templates line
    // may come later in the file; tpl_set_dir replaces it on use.
    ini.tpl_set_dirs[static_cast<size_t>(set - 1)] = std::string(v.substr(pos));
}

// The value names an environment variable whose content becomes the server name. It is lower-cased
// before the check, which takes small letters only, and an empty or unacceptable one leaves
// ctx.env.server as it was. Only vhost lines further down see the change.
void read_vhost_match(request_context& ctx, std::string_view v) {
    size_t pos = 0;
    std::string var = next_word(v, pos, "\n");
    if (var.empty()) return;
    const char* e = std::getenv(var.c_str());
    if (!e || !*e) return;
    std::string name = ascii_lower(e).substr(0, server_name_max);
    if (server_name_acceptable(name)) ctx.env.server = name;
}

// Successive lines add up: a then b gives a, CR LF, b. ini_trim limits each piece, not the joined
// text.
void read_body_add(request_context& ctx, std::string_view v) {
    ini_value& b = ctx.ini.values[static_cast<size_t>(setting::body_add)];
    std::string t = ini_trim(v);
    if (!b.set) {
        b.text = t;
        b.set = true;
    } else {
        b.text += "\r\n";
        b.text += t;
    }
}

// Reads one file line by line. Each line is read whole: a long value is cut
// at the value limit and its tail is dropped, never taken for a line.
void read_lines(request_context& ctx, line_file& f) {
    ini_settings& ini = ctx.ini;
    // body_add lines append, so an earlier value has to go before a file is read.
    ini.values[static_cast<size_t>(setting::body_add)] = ini_value{};
    int counter = 0;
    bool in_section = false, section_applies = false;
    std::string line;
    while (f.next(line)) {
        size_t pos = 0;
        while (pos < line.size() && is_space(line[pos])) ++pos;
        size_t b = pos;
        while (pos < line.size() && !is_space(line[pos])) ++pos;
        if (pos == b) continue;
        std::string word = ascii_lower(std::string_view(line).substr(b, pos - b));
        if (word[0] == '#') continue;
        // vend and vhost are tested before the section filter; otherwise a section that does not
        // apply would swallow the rest of the file.
        if (word == "vend") {
            in_section = false;
            continue;
        }
        if (word == "vhost") {
            size_t p = pos;
            while (p < line.size() && is_space(line[p])) ++p;
            size_t wb = p;
            while (p < line.size() && !is_space(line[p])) ++p;
            std::string name = line.substr(wb, p - wb);
            in_section = true;
            // The name is compared exactly, letter case included, and a vhost line without a name
            // opens a section that does not apply, even when the server name is empty.
            section_applies = !name.empty() && name == ctx.env.server;
            continue;
        }
        if (in_section && !section_applies) continue;
        int idx = ini_name_index(word);
        if (idx < 0) {
            emsg(ctx, "Unknown ini file setting line %d {%s} \n", counter, word.c_str());
            continue;
        }
        if (pos >= line.size() || pos + 1 >= line.size()) continue;  // nothing after the word
        std::string_view value = std::string_view(line).substr(pos + 1);
        setting s = static_cast<setting>(idx);
        std::string_view special = value.substr(0, ini_value_max);
        switch (s) {
        case setting::vhost_match: read_vhost_match(ctx, special); break;
        case setting::auto_login: ini.auto_login_lines.emplace_back(special); break;
        case setting::match: read_match(ini, special); break;
        case setting::work: read_work(ini, special); break;
        case setting::tpl_set: read_tpl_set(ini, special); break;
        case setting::body_add: read_body_add(ctx, value); break;
        default: {
            ini_value& iv = ini.values[static_cast<size_t>(idx)];
            // A later line replaces an earlier one. A value of blanks alone stores "" but still
            // counts as set, so no default takes its place.
            iv.text = ini_trim(value);
            iv.set = true;
            iv.from_default = false;
        }
        }
        ++counter;
    }
}

void apply_defaults(request_context& ctx) {
    ini_settings& ini = ctx.ini;
    for (const built_in_default& d : defaults) {
        ini_value& v = ini.values[static_cast<size_t>(d.s)];
        if (v.set) continue;
        v.text = d.value ? d.value : ctx.env.prog_url;
        v.set = true;
        v.from_default = true;
    }
    ini_value& rp = ini.values[static_cast<size_t>(setting::reply_prefix)];
    if (ascii_lower(rp.text) == "false") rp.text.clear();
    ini.pophost = ini_get(ini, setting::pophost);
    ini.original_pophost = ini_get(ini, setting::original_pophost);
    if (!ini.pophost.empty() && ini.pophost == ini.original_pophost) ini.original_pophost.clear();
    if (ini_true(ini, setting::require_cookies)) {
        ini.page_token_off = true;
        ctx.login.page_token.clear();
    }
    ini.ini_loaded = true;
}

}  // namespace

bool server_name_acceptable(std::string_view host) { return host_name_ok(host); }

std::string_view ini_name(setting s) { return names[static_cast<size_t>(s)]; }

int ini_name_index(std::string_view name) {
    // An empty slot proves the name absent. The comparison is exact, so read_lines has to pass its
    // words lower-cased.
    for (size_t h = name_hash(name); name_table[h] >= 0; h = (h + 1) & (name_slots - 1))
        if (names[static_cast<size_t>(name_table[h])] == name) return name_table[h];
    return -1;
}

const std::string& ini_get(const ini_settings& ini, setting s) {
    return ini.values[static_cast<size_t>(s)].text;
}

bool ini_true(const ini_settings& ini, setting s) { return text_true(ini_get(ini, s)); }

long ini_number(const ini_settings& ini, setting s) { return dec_long(ini_get(ini, s)); }

void ini_set(ini_settings& ini, setting s, std::string_view value) {
    ini_value& v = ini.values[static_cast<size_t>(s)];
    v.text = std::string(value.substr(0, ini_value_max));
    v.set = true;
    v.from_default = false;
}

bool ini_is_default(const ini_settings& ini, setting s) {
    return ini.values[static_cast<size_t>(s)].from_default;
}

bool text_true(std::string_view v) { return v == "1" || ascii_lower(v) == "true"; }


std::string ini_trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return std::string(text.substr(b, std::min(e - b, ini_value_max)));
}

std::string base_name_of(std::string_view script_name) {
    size_t sep = last_counting_sep(script_name);
    std::string_view tail = sep == std::string_view::npos ? script_name : script_name.substr(sep + 1);
    std::string base = cut_at_dot(tail).substr(0, env_text_max);
    return base.empty() ? std::string(no_base_name) : base;
}

void set_script_name(cgi_env& env, std::string_view script_name) {
    env.prog_url = std::string(script_name.substr(0, env_text_max));
    env.base_name = base_name_of(script_name);
}

int ini_read(request_context& ctx, std::string_view prog_path) {
    size_t sep = last_counting_sep(prog_path);
    std::string dir = ".", file(prog_path);
    // /srv/cgi/x.cgi gives dir /srv/cgi and file x.cgi; with base name brisel the tries are
    // /srv/cgi/brisel.ini, brisel.ini in the current directory and /etc/brisel.ini. Without a
    // separator dir stays ".".
    if (sep != std::string_view::npos && sep > 0) {
        dir = std::string(prog_path.substr(0, sep));
        file = std::string(prog_path.substr(sep + 1));
    }
    file = cut_at_dot(file);
    std::string base = ctx.env.base_name;
    // The base name vesk gives way to the program file's own name, so a program x.cgi looks for
    // x.ini instead.
    if (base == "vesk" && !file.empty()) base = file;

    const std::string tries[3] = {dir + "/" + base + ".ini", base + ".ini", "/etc/" + base + ".ini"};
    for (int i = 0; i < 3; ++i) {
        debug_log(ctx, i < 2 ? "Looking in (%s) for ini file\n" : "Last resort, looking in (%s) for ini file\n",
                  tries[i].c_str());
        ctx.ini.ini_path = tries[i];
        line_file f(tries[i]);
        // The first file that opens ends the search, even an empty one; files are not merged.
        if (!f) continue;
        ctx.log.mem_mode = false;
        read_lines(ctx, f);
        apply_defaults(ctx);
        return 1;
    }
    // No defaults are applied on this way out, and ini_loaded is not set.
    http_header(ctx);
    const std::string& br = ctx.page.line_break;
    // The translated text is itself the format, so a translation has to keep the same %s
    // conversions.
    emsg(ctx, translate(ctx, "E21: Unable to find ini file in {%s} %s\n").c_str(), tries[1].c_str(), br.c_str());
    emsg(ctx, translate(ctx, "E23: Also looked in {%s} %s and {%s} %s\n").c_str(), tries[0].c_str(), br.c_str(),
         tries[2].c_str(), br.c_str());
    return 0;
}

std::string tpl_dir(request_context& ctx) { return tpl_set_dir(ctx, ctx.user.tpl_set); }

std::string tpl_set_dir(request_context& ctx, int set) {
    if (set >= 1 && set <= tpl_set_max) {
        // d is a reference, so the expansion is written back: with templates /t, $templates/b
        // becomes /t/b on the first call, and later calls return that even if templates has
        // changed since. The templates setting should be final before the first call.
        std::string& d = ctx.ini.tpl_set_dirs[static_cast<size_t>(set - 1)];
        if (!d.empty()) {
            if (d.compare(0, templates_mark.size(), templates_mark) == 0)
                d = ini_get(ctx.ini, setting::templates) + d.substr(templates_mark.size());
            return d;
        }
    }
    return ini_get(ctx.ini, setting::templates);
}
