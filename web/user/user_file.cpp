#include "web/user/user_file.h"

#include "mail/abook/abook.h"

#include "lib/charset.h"
#include "lib/checks.h"
#include "lib/lang.h"
#include "lib/patterns.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/message/addr.h"
#include "mail/store/diskuse.h"
#include "mail/pop3/pop3_names.h"
#include "web/page/escape.h"
#include "web/user/login_codec.h"
#include "web/user/user_dat.h"
#include "lib/pop_secret.h"
#include "lib/decimal.h"
#include "lib/line_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

int to_int(std::string_view t) { return dec_int_wrapped(t); }

std::string cut(std::string_view t, std::size_t n) { return std::string(t.substr(0, utf8_cut_length(t, n))); }

std::string errtext(int err) { return std::strerror(err); }

// Characters of a user-visible message of the store.
constexpr std::size_t k_store_message_max = 2047;

void pending(user_store& st, const std::string& text) {
    if (st.hooks.pending_error)
        st.hooks.pending_error(text);
    else
        st.errors.push_back(text);
}

// A user variable set in the request's template store, or kept in the store itself when it has none.
void set_var(user_store& st, const std::string& name, const std::string& value, var_origin origin) {
    if (st.hooks.tpl_set) {
        st.hooks.tpl_set(name, value, origin);
        return;
    }
    for (auto& [n, v] : st.vars)
        if (n == name) {
            v = value;
            return;
        }
    st.vars.emplace_back(name, value);
}

// The user variables of the prefix whose value is set, from the template store or the store itself.
std::vector<std::pair<std::string, std::string>> prefixed_vars(const user_store& st, const std::string& prefix) {
    if (st.hooks.tpl_prefixed) return st.hooks.tpl_prefixed(prefix);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [n, v] : st.vars)
        if (n.compare(0, prefix.size(), prefix) == 0 && !v.empty()) out.emplace_back(n, v);
    return out;
}

void pause_ms(user_store& st, int ms) {
    if (st.hooks.sleep_ms)
        st.hooks.sleep_ms(ms);
    else
        ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// An unset hook means that writing is allowed.
bool read_only(const user_store& st) { return st.hooks.read_only && st.hooks.read_only(); }

bool may_touch_files(const user_store& st) {
    // Files may be moved only under the lock or where locking is switched off; an unset lock_held
    // hook counts as no lock.
    return st.cfg.no_locks || (st.hooks.lock_held && st.hooks.lock_held());
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Newest non-empty file of the listed backup names ("" when none).
std::string newest_candidate(const std::string& udir, std::string_view pattern) {
    std::string best;
    struct timespec best_time {};
    struct stat dir {};
    if (::stat(udir.c_str(), &dir) != 0) return best;
    for (const std::string& name : wild_list_dir(udir, pattern, k_user_backup_list_max)) {
        const std::string path = udir + "/" + name;
        struct stat sb {};
        // An empty file is what a write leaves when it stops before its first byte, so it must not
        // win over older complete data.
        if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size == 0) continue;
        // Nanoseconds decide between files of the same second; on an exact tie the one listed
        // first stays.
        if (best.empty() || sb.st_mtim.tv_sec > best_time.tv_sec ||
            (sb.st_mtim.tv_sec == best_time.tv_sec && sb.st_mtim.tv_nsec > best_time.tv_nsec)) {
            best = path;
            best_time = sb.st_mtim;
        }
    }
    return best;
}

// Each attempt to read a file starts from such a record, so that nothing from a rejected file
// stays in it. The memo is reset with it, because it goes with the recent list of the record being
// replaced.
void fresh_record(user_store& st) {
    st.s = std::make_unique<user_settings>();
    st.recent_seen = recent_bare_memo{};
    st.s->body_limit = st.cfg.body_limit;
    // The setting is either the word true or a number: "true" gives 1, "2" gives 2.
    const int del = (ascii_casecmp(st.cfg.pop_delete_default, "true") == 0) ? 1 : to_int(st.cfg.pop_delete_default);
    for (pophost_slot& p : st.s->pop) p.del = del;
}

// Moves the file to user.lost and appends the no-check line, when that may be done.
// The mark is the has_checksum value appended.
void move_to_lost(user_store& st, const std::string& udir, const std::string& from, std::string_view mark) {
    if (from.empty() || !file_exists(from) || !may_touch_files(st)) return;
    const std::string lost = udir + "/user.lost";
    if (::rename(from.c_str(), lost.c_str()) != 0) {
        report_debugf("rename %s to %s failed: %s", from.c_str(), lost.c_str(), errtext(errno).c_str());
        return;
    }
    kv_append(lost, {{std::string(k_user_has_checksum_key), std::string(mark)}});
}

struct parse_result {
    // Counts all lines, blank ones and the two checksum lines included, to match line_writer's
    // count.
    int lines = 0;
    int has_checksum = 0;
    // Stays -1 when the file has no checksum line, which no line count can equal.
    int checksum = -1;
    bool read_error = false;
    int error = 0;
};

// The file's lines in the order they are written, counted for the checksum.
struct line_writer {
    std::string text;
    // Example: three setting lines give 5, and the finished file has 5 lines with has_checksum and
    // checksum.
    int count = 2;  // the two checksum lines
    void line(const std::string& key, std::string_view value) {
        text += key;
        text += ' ';
        // Cleaned so that one call makes exactly one line; a line break inside a value would upset
        // the count and start a false key.
        text += line_value_clean(value);
        text += '\n';
        ++count;
    }
    void num(const std::string& key, long value) { line(key, std::to_string(value)); }
    void raw(const std::string& whole) {
        text += whole;
        text += '\n';
        ++count;
    }
};

// For values that sit between tabs in one line, as in pophost and rule, where a tab inside a value
// would shift the later fields.
std::string tab_clean(std::string_view v) { return line_value_clean(v, true); }

using int_field = int user_settings::*;
using text_field = opt_text user_settings::*;
using read_fn = void (*)(user_store& st, const user_parse_env& env, std::string value);
using write_fn = void (*)(user_store& st, line_writer& w);

// When a number or text field's line is written.
enum class put {
    always,     // every time
    not_zero,   // the number is not 0
    positive,   // the number is above 0
    when_set,   // the text is set
    not_empty,  // the text is set and not empty
};

// One key of the file. A number field is read by the decimal rule and a
// text field kept as it is; a row with its own `read` or `write` does that
// part itself. The table's order is the order the lines are written in.
struct user_key {
    const char* key;
    int_field num = nullptr;
    text_field text = nullptr;
    put when = put::always;
    read_fn read = nullptr;
    write_fn write = nullptr;
};

template <int I>
void read_uvar(user_store& st, const user_parse_env&, std::string value) {
    // The template turns the slot number into a plain function that fits read_fn; uvar1 is slot 0.
    st.s->uvar[I] = std::move(value);
}
template <int I>
void write_uvar(user_store& st, line_writer& w) {
    if (st.s->uvar[I]) w.line("uvar" + std::to_string(I + 1), *st.s->uvar[I]);
}

void put_list(line_writer& w, const char* key, const std::vector<std::string>& list) {
    // One line for each entry; on reading, addr_list_append puts them together again.
    for (const std::string& a : list)
        if (!a.empty()) w.line(key, a);
}

// The key of the exact login that owns a user directory.
constexpr const char* k_login_name_key = "login_name";

const user_key k_user_keys[] = {
    {.key = "from",
     .read = [](user_store& st, const user_parse_env&, std::string value) {
         std::size_t start = 0;
         for (;;) {
             // One line may hold several addresses: "a@x, b@x" is added as two, each trimmed.
             std::size_t comma = value.find(',', start);
             recent_add(*st.s, trim_copy(std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start)),
                        &st.recent_seen);
             if (comma == std::string::npos) break;
             start = comma + 1;
         }
     },
     .write = [](user_store& st, line_writer& w) {
         // Entries without an '@' are left out of the file and so do not return on the next read.
         for (const opt_text& r : st.s->recent)
             if (r && r->find('@') != std::string::npos) w.line("from", *r);
     }},
    {.key = "folder",
     .read = [](user_store& st, const user_parse_env&, std::string value) { add_folder(st.s->folders, value); },
     .write = [](user_store& st, line_writer& w) {
         const fld_name_table& t = st.s->folders;
         for (int i = 0; i < t.count && i < k_folder_slots; ++i)
             if (t.names[i]) w.line("folder", std::to_string(i) + " " + *t.names[i]);
     }},
    {.key = "sig",
     .read = [](user_store& st, const user_parse_env&, std::string value) { st.s->sig = cut(cr_decode(value), k_sig_max); },
     .write = [](user_store& st, line_writer& w) { w.line("sig", cr_encode(st.s->sig)); }},
    {.key = "uaddress",
     .read = [](user_store& st, const user_parse_env&, std::string value) { st.s->uaddress = cr_decode(value); },
     .write = [](user_store& st, line_writer& w) {
         if (st.s->uaddress) w.line("uaddress", cr_encode(*st.s->uaddress));
     }},
    {.key = "usex", .text = &user_settings::usex, .when = put::when_set},
    {.key = "child_edit", .text = &user_settings::child_edit, .when = put::when_set},
    {.key = "parent", .text = &user_settings::parent, .when = put::when_set},
    {.key = "af:",
     .read = [](user_store& st, const user_parse_env&, std::string value) { addr_list_append(st.s->accept, value); },
     .write = [](user_store& st, line_writer& w) { put_list(w, "af:", st.s->accept); }},
    {.key = "rf:",
     .read = [](user_store& st, const user_parse_env&, std::string value) { addr_list_append(st.s->reject, value); },
     .write = [](user_store& st, line_writer& w) { put_list(w, "rf:", st.s->reject); }},
    {.key = "ch:",  // a child account has no children of its own
     .read = [](user_store& st, const user_parse_env&, std::string value) { addr_list_append(st.s->children, value); },
     .write = [](user_store& st, line_writer& w) {
         if (!st.s->parent) put_list(w, "ch:", st.s->children);
     }},
    {.key = "nm_sound",
     .read = [](user_store& st, const user_parse_env&, std::string value) { st.s->nm_sound = cut(value, k_nm_sound_max); },
     .write = [](user_store& st, line_writer& w) { w.line("nm_sound", st.s->nm_sound); }},
    {.key = "ni", .text = &user_settings::ni, .when = put::when_set},
    {.key = "pi", .text = &user_settings::pi, .when = put::when_set},
    {.key = "uvar1", .read = read_uvar<0>, .write = write_uvar<0>},
    {.key = "uvar2", .read = read_uvar<1>, .write = write_uvar<1>},
    {.key = "uvar3", .read = read_uvar<2>, .write = write_uvar<2>},
    {.key = "uvar4", .read = read_uvar<3>, .write = write_uvar<3>},
    {.key = "gutokc", .num = &user_settings::gutokc, .when = put::not_zero},
    {.key = "dflt_key",
     .read = [](user_store& st, const user_parse_env&, std::string value) { st.s->dflt_key = cut(value, k_dflt_key_max); },
     .write = [](user_store& st, line_writer& w) { w.line("dflt_key", st.s->dflt_key); }},
    {.key = "dflt_reply",
     .read = [](user_store& st, const user_parse_env&, std::string value) {
         // 7 is the length of "$(user)", which counts only at the start: for login "bob@x",
         // "$(user)@y" becomes "bob@y".
         if (value.compare(0, 7, "$(user)") == 0) value = user_strip_host(st.req.login) + value.substr(7);
         st.s->dflt_reply = cut(value, k_reply_name_max);
     },
     .write = [](user_store& st, line_writer& w) {
         user_settings& s = *st.s;
         const std::size_t at = s.dflt_reply.find("$(pophost)");
         // The placeholder is resolved at a save, when the hosts have been read. The login's own
         // host comes first, then that of slot 0; with neither, the text is saved with the
         // placeholder in it for a later try.
         if (at != std::string::npos) {
             const std::string host = !st.req.login_pophost.empty() ? st.req.login_pophost
                                      : s.pop[0].host                ? *s.pop[0].host
                                                                     : std::string();
             if (!host.empty()) s.dflt_reply.replace(at, 10, host);
         }
         w.line("dflt_reply", s.dflt_reply);
     }},
    {.key = "domain",
     .text = &user_settings::domain,
     .when = put::when_set,
     .read = [](user_store& st, const user_parse_env&, std::string value) {
         st.s->domain = value;
     }},
    {.key = "real_name",
     .read = [](user_store& st, const user_parse_env&, std::string value) { st.s->real_name = cut(value, k_reply_name_max); },
     .write = [](user_store& st, line_writer& w) { w.line("real_name", st.s->real_name); }},
    {.key = "popall", .num = &user_settings::popall, .when = put::not_zero},
    {.key = "v_font", .num = &user_settings::v_font},
    {.key = "v_myfrom", .num = &user_settings::v_myfrom},
    {.key = "uage", .num = &user_settings::uage},
    {.key = "umax_attach", .num = &user_settings::umax_attach},
    {.key = "refresh", .num = &user_settings::refresh},
    {.key = "nnew_sl", .num = &user_settings::nnew_sl, .when = put::not_zero},
    {.key = "frames", .num = &user_settings::frames},
    {.key = "autoadd", .num = &user_settings::autoadd},
    {.key = "autoadda", .num = &user_settings::autoadda},
    {.key = "abo", .text = &user_settings::abo, .when = put::when_set},
    {.key = "add_book", .text = &user_settings::add_book, .when = put::when_set},
    {.key = "page_size", .num = &user_settings::page_size, .when = put::positive},
    {.key = "wml_page_size", .num = &user_settings::wml_page_size, .when = put::positive},
    {.key = "v_headers", .num = &user_settings::v_headers},
    {.key = "v_inline", .num = &user_settings::v_inline},
    {.key = "v_asis",  // kept only where the configuration says so
     .num = &user_settings::v_asis,
     .read = [](user_store& st, const user_parse_env&, std::string value) {
         st.s->v_asis = st.cfg.save_v_asis ? to_int(value) : 0;
     }},
    {.key = "fetch_last", .num = &user_settings::fetch_last},
    {.key = "rejected", .num = &user_settings::rejected, .when = put::not_zero},
    {.key = "last_login", .num = &user_settings::last_login},
    {.key = "ll", .num = &user_settings::ll},
    {.key = "c:",
     .read = [](user_store& st, const user_parse_env&, std::string value) { st.s->login_sig = tdecode(value); },
     .write = [](user_store& st, line_writer& w) {
         // 0 stands for no signature, and tdecode also gives 0 for damaged text, so a bad line
         // disappears at the next save.
         if (st.s->login_sig != 0) w.line("c:", tencode(st.s->login_sig));
     }},
    {.key = "sort_on", .text = &user_settings::sort_on, .when = put::not_empty},
    {.key = "log_time",  // the time of the save
     .num = &user_settings::log_time,
     .write = [](user_store& st, line_writer& w) {
         st.s->log_time = static_cast<int>(std::time(nullptr));
         w.num("log_time", st.s->log_time);
     }},
    {.key = "fld", .num = &user_settings::fld},
    {.key = "dfld", .num = &user_settings::dfld, .when = put::not_zero},
    {.key = "rdst", .num = &user_settings::rdst},
    {.key = "diskuse", .num = &user_settings::diskuse},
    {.key = "msgs", .num = &user_settings::msgs},
    {.key = "tpl_set", .num = &user_settings::tpl_set},
    {.key = "disk_quota", .num = &user_settings::disk_quota},
    {.key = "max_download_kbytes", .num = &user_settings::max_download_kbytes},
    {.key = "max_download_msgs", .num = &user_settings::max_download_msgs},
    {.key = "nextid", .num = &user_settings::nextid},
    {.key = "copyself", .num = &user_settings::copyself},
    {.key = "send_autocc", .num = &user_settings::send_autocc},
    {.key = "rmove", .num = &user_settings::rmove},
    {.key = "nosortpick", .num = &user_settings::nosortpick, .when = put::not_zero},
    {.key = "nosortaddr", .num = &user_settings::nosortaddr, .when = put::not_zero},
    {.key = "wysiwyg", .num = &user_settings::wysiwyg, .when = put::not_zero},
    {.key = "addsig", .num = &user_settings::addsig},
    {.key = "tcode",  // the value read is kept to see a change
     .num = &user_settings::tcode,
     .read = [](user_store& st, const user_parse_env&, std::string value) {
         st.s->tcode = st.s->tcode_prev = to_int(value);
     }},
    {.key = "sends", .num = &user_settings::sends},
    {.key = "send_day", .num = &user_settings::send_day},
    {.key = "body_limit", .num = &user_settings::body_limit, .when = put::not_zero},
    {.key = "sw",  // written by a save from the compose page
     .read = [](user_store& st, const user_parse_env&, std::string) { st.s->sw = true; },
     .write = [](user_store& st, line_writer& w) {
         // The reader takes any value of this key as true, so false can only be stored by leaving
         // the line out.
         if (st.compose) w.raw("sw 1");
     }},
    {.key = "remote_addr",  // the address of the request that saves
     .read = [](user_store& st, const user_parse_env&, std::string value) { st.s->remote_addr = std::move(value); },
     .write = [](user_store& st, line_writer& w) {
         // The record is brought up to date as well, so it agrees with the file being built.
         st.s->remote_addr = st.req.remote_addr;
         w.line("remote_addr", st.s->remote_addr);
     }},
    {.key = "addr_books", .text = &user_settings::addr_books, .when = put::when_set},
    {.key = "gaddr_books", .text = &user_settings::gaddr_books, .when = put::when_set},
    {.key = "pophost",
     .read = [](user_store& st, const user_parse_env& env, std::string value) { pophost_parse(*st.s, env, value); },
     .write = [](user_store& st, line_writer& w) {
         user_settings& s = *st.s;
         for (int k = 0; k < k_pop_slots; ++k) {
             pophost_slot& p = s.pop[k];
             // A slot without a host or a user name is dropped from the file. If it was the
             // current one, slot 0 takes over, and the pop_cur row, written later, saves that.
             if (!p.host || !p.user || p.user->empty()) {
                 if (k == s.pop_cur) s.pop_cur = 0;
                 continue;
             }
             // The slot's own port, then the configured one, then 110, the standard POP3 port.
             const std::string port = p.port ? *p.port : !st.cfg.port.empty() ? st.cfg.port : std::string("110");
             // The password goes out through field(), which is given the site key, the login and
             // the slot number; user_store_write has made sure that the key is there.
             const std::string sealed = p.password.field(user_site_key(st), st.req.login, k);
             // Fields after the number: host, user, password, delete flag, reply, port.
             // pophost_parse reads the line back, so a change of order concerns both.
             w.line("pophost", std::to_string(k) + " " + tab_clean(*p.host) + "\t" + tab_clean(*p.user) + "\t" + sealed +
                                   "\t" + std::to_string(p.del) + "\t" + tab_clean(p.reply ? *p.reply : "") + "\t" +
                                   tab_clean(port));
         }
     }},
    {.key = "pop_cur", .num = &user_settings::pop_cur},  // after pophost, which clears a slot gone
    {.key = "rule",
     .read = [](user_store& st, const user_parse_env&, std::string value) { rule_parse(st.s->rules, value); },
     .write = [](user_store& st, line_writer& w) {
         const rule_rec& rules = st.s->rules;
         // Rules whose field holds this text are skipped without using up a number. An empty
         // translation is tested for first, because a search for empty text succeeds at once and
         // would drop each rule that has a field.
         const std::string no_rule = lang_get("(No Rule)");
         int number = 0;
         for (int i = 0; i < rules.count && i < k_rule_max; ++i) {
             const rule_entry& r = rules.get(i);
             if (r.field && !no_rule.empty() && r.field->find(no_rule) != std::string::npos) continue;
             // The number is taken before the completeness test, so an incomplete rule leaves a
             // gap: rules A, placeholder, B, incomplete, C are written as 0, 1 and 3.
             const int n = number++;
             if (!r.field || !r.match || !r.action || !r.folder || !r.forward) continue;
             w.line("rule", std::to_string(n) + " " + tab_clean(*r.field) + "\t" + fld_sanitise(r.match) + "\t" +
                                tab_clean(*r.action) + "\t" + tab_clean(*r.folder) + "\t" + tab_clean(*r.forward) + "\t" +
                                std::to_string(r.case_flag) + "\t");
         }
     }},
    // The messages the rules acted on, one line each ("host<TAB>user<TAB>id").
    {.key = "ruled",
     .read = [](user_store& st, const user_parse_env&, std::string value) {
         if (std::count(value.begin(), value.end(), '\t') == 2) rules_done_add(*st.s, std::move(value));
     },
     .write = [](user_store& st, line_writer& w) {
         for (const std::string& k : st.s->rules_done) w.line("ruled", line_value_clean(k));
     }},
    // The exact login that owns the directory (read by user_dir_recorded_login, not into the settings).
    {.key = k_login_name_key,
     .read = [](user_store&, const user_parse_env&, std::string) {},
     .write = [](user_store& st, line_writer& w) { w.line(k_login_name_key, user_login_mapped(st.cfg.dirs, st.req.login)); }},
    {.key = "session_key", .text = &user_settings::session_key, .when = put::when_set},
    {.key = "change_key", .text = &user_settings::change_key, .when = put::when_set},
    {.key = "pass_checked", .text = &user_settings::pass_checked, .when = put::when_set},
};

const user_key* key_row(std::string_view key) {
    // The table by key, made from the constant table on first use; the
    // first row of a key is the one that counts.
    static const std::unordered_map<std::string_view, const user_key*> by_key = [] {
        std::unordered_map<std::string_view, const user_key*> m;
        for (const user_key& k : k_user_keys) m.emplace(k.key, &k);
        return m;
    }();
    const auto it = by_key.find(key);
    // Null for an unknown key. apply_line then ignores the line, and the next save, built from the
    // table, no longer has it.
    return it == by_key.end() ? nullptr : it->second;
}

void read_key(user_store& st, const user_parse_env& env, const user_key& k, std::string value) {
    // Texts are UTF-8; one written from an older ISO-8859-1 form is read as
    // Windows-1252 and written back in UTF-8 at the next save.
    if (!utf8_valid(value)) value = stored_text_utf8(value);
    if (k.read)
        k.read(st, env, std::move(value));
    else if (k.num)
        (*st.s).*(k.num) = to_int(value);
    else if (k.text)
        (*st.s).*(k.text) = std::move(value);
}

void write_key(user_store& st, line_writer& w, const user_key& k) {
    if (k.write) {
        k.write(st, w);
    } else if (k.num) {
        // Example: with not_zero a -1 is written and a 0 is not; with positive neither is.
        const int v = (*st.s).*(k.num);
        if (k.when == put::always || (k.when == put::not_zero && v != 0) || (k.when == put::positive && v > 0))
            w.num(k.key, v);
    } else if (k.text) {
        const opt_text& v = (*st.s).*(k.text);
        // An unset text has no line under any rule. Empty text has one except under not_empty, but
        // parse_file skips lines without a value, so the field keeps its default on the next read.
        if (v && (k.when != put::not_empty || !v->empty())) w.line(k.key, *v);
    }
}

void apply_line(user_store& st, const user_parse_env& env, const std::string& key, std::string value) {
    const std::string& prefix = st.cfg.user_prefix;
    if (!prefix.empty() && key.compare(0, prefix.size(), prefix) == 0) {
        set_var(st, key, value, var_origin::user_file);
        st.file_vars.push_back(key);
        if (key == "u_eight_bit") st.s->eight_bit = to_int(value);
        return;
    }
    if (const user_key* k = key_row(key)) read_key(st, env, *k, std::move(value));
}

parse_result parse_file(user_store& st, FILE* f) {
    parse_result r;
    user_parse_env env{st.cfg.port};
    char* raw = nullptr;
    std::size_t cap = 0;
    ssize_t got;
    while ((got = ::getline(&raw, &cap, f)) > 0) {
        ++r.lines;
        auto [key, value] = user_dat_split(std::string_view(raw, static_cast<std::size_t>(got)));
        if (st.new_user) {
            std::size_t at = value.find("%%user%%");
            if (at != std::string::npos) value.replace(at, 8, user_strip_host(st.req.login));
        }
        if (value.empty()) continue;
        if (key == k_user_checksum_key) {
            r.checksum = to_int(value);
            continue;
        }
        if (key == k_user_has_checksum_key) {
            r.has_checksum = to_int(value);
            continue;
        }
        apply_line(st, env, key, std::move(value));
    }
    if (std::ferror(f)) {
        r.read_error = true;
        r.error = errno;
    }
    std::free(raw);
    return r;
}

void folder_fixup(user_store& st) {
    fld_name_table& t = st.s->folders;
    const std::string* fixed[3] = {&st.cfg.new_mail_name, &st.cfg.waste_name, &st.cfg.copy_name};
    if (t.count > 2) {
        for (int i = 0; i < 3; ++i)
            if (!fixed[i]->empty() && fld_find_name(t, *fixed[i]) < 0) t.names[i] = *fixed[i];
    }
    if (t.count == 0) {
        t.names[0] = st.cfg.new_mail_name.empty() ? std::string("New Mail") : st.cfg.new_mail_name;
        t.count = 1;
    }
    auto ensure = [&t](const std::string& name, int& number, std::string& number_name) {
        number_name = name;
        number = fld_find_name(t, name);
        if (number < 0) {
            add_folder(t, std::to_string(t.count) + " " + name);
            number = fld_find_name(t, name);
        }
    };
    ensure(st.cfg.waste_name.empty() ? std::string("Trash Can") : st.cfg.waste_name, t.trash, t.trash_name);
    ensure(st.cfg.copy_name.empty() ? std::string("Copies to self") : st.cfg.copy_name, t.copies, t.copies_name);
    for (int i = 1; i <= st.lost_folders; ++i) {
        if (i != t.count) continue;
        if (!add_folder(t, std::to_string(i) + " folder " + std::to_string(i + 1))) break;
    }
}

void request_vars(user_store& st) {
    if (st.cfg.user_prefix.empty()) return;
    std::string names = st.req.clear_uvars;
    for (char& c : names)
        if (c == ',' || c == '\t') c = ' ';
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find(' ', start);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(start, end - start);
        if (!name.empty() && user_var_name_ok(name)) {
            set_var(st, name, "", var_origin::request);
            st.changed = true;
        }
        start = end + 1;
    }
    for (const auto& [name, value] : st.req.items) {
        if (name.compare(0, st.cfg.user_prefix.size(), st.cfg.user_prefix) != 0) continue;
        if (!user_var_name_ok(name)) {
            report_debugf("user variable name refused: %.100s", line_value_clean(name).c_str());
            continue;
        }
        const std::string escaped = st.hooks.html_escape ? st.hooks.html_escape(value) : html_escape(value);
        set_var(st, name, escaped, var_origin::request);
        st.changed = true;
    }
}

int fail(user_store& st, const std::string& text) {
    if (!text.empty()) pending(st, text);
    // Without this a save at the end of the request could write a half-filled record over good
    // data.
    st.changed = false;
    return 0;
}

std::string esc(const user_store& st, std::string_view text) {
    (void)st;
    return html_escape(text);
}

std::string lost_message(const user_store& st) {
    if (st.cfg.wml)
        return lang_format(k_store_message_max, "User settings lost please let system administrator know. You will have to <a href=\"%s\">login</a> again to create new settings.",
                    st.cfg.program_url.c_str());
    return lang_format(k_store_message_max, "User settings lost please let system administrator know. You will have to <a target=\"_top\" href=\"%s\">login</a> again to create new settings.",
                st.cfg.program_url.c_str());
}

}  // namespace

namespace {

// The value of the `login_name` line of one settings file; nullopt when the file has none.
std::optional<std::string> recorded_in(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::nullopt;
    std::optional<std::string> found;
    char* raw = nullptr;
    std::size_t cap = 0;
    ssize_t got;
    while ((got = ::getline(&raw, &cap, f)) > 0) {
        const std::string_view text(raw, static_cast<std::size_t>(got));
        if (!text.starts_with(k_login_name_key)) continue;  // only that key's lines can name the owner
        kv_line line = user_dat_split(text);
        if (line.key == k_login_name_key && !line.value.empty()) found = std::move(line.value);
    }
    std::fclose(f);
    std::free(raw);
    return found;
}

}  // namespace

std::string user_dir_recorded_login(const std::string& user_directory) {
    struct stat sb {};
    // An empty answer means no such directory or no owner on record; user_store_dir takes both as
    // leave to use the path.
    if (user_directory.empty() || ::stat(user_directory.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return "";
    // The settings file first; the leftovers of an interrupted write are
    // listed only when it names no owner.
    if (std::optional<std::string> login = recorded_in(user_directory + "/user.dat")) return *login;
    for (std::string_view pattern : {"user_*.tmp", "user_*.dat"})
        for (const std::string& name : wild_list_dir(user_directory, pattern, k_user_backup_list_max))
            if (std::optional<std::string> login = recorded_in(user_directory + "/" + name)) return *login;
    if (std::optional<std::string> login = recorded_in(user_directory + "/user.lost")) return *login;
    return "";
}

std::string user_store_dir(const user_store& st) {
    // The answer, an empty one too, is kept for this login; another login in st.req starts a new
    // search. Without this each call would read settings files again.
    if (st.dir_known && st.dir_login == st.req.login) return st.dir_found;
    const user_dir_settings& d = st.cfg.dirs;
    // Cleaned like the value of the login_name line when it was written, so that the two can be
    // compared byte for byte.
    const std::string exact = line_value_clean(user_login_mapped(d, st.req.login));
    std::string found;
    // The plain directory comes first, and the tagged one is used only when another login owns it.
    // If others own both, found stays empty, and callers take that as a failure.
    for (const std::string& candidate : {user_dir(d, st.req.login), user_dir_alternate(d, st.req.login)}) {
        // A path that could not be built ends the search; the tagged one is not tried in its
        // place.
        if (candidate.empty()) break;
        const std::string owner = user_dir_recorded_login(candidate);
        if (owner.empty() || owner == exact) {
            found = candidate;
            break;
        }
        report_debugf("user directory %s belongs to another login", candidate.c_str());
    }
    st.dir_login = st.req.login;
    st.dir_found = found;
    st.dir_known = true;
    return found;
}

user_store user_store_make(user_file_settings cfg, user_request req) {
    user_store st;
    st.cfg = std::move(cfg);
    st.req = std::move(req);
    return st;
}

int user_store_read(user_store& st, bool create, bool ignore_cookie) {
    if (st.read_done) return 1;
    fresh_record(st);
    st.file_vars.clear();
    st.lost_folders = 0;
    st.new_user = false;
    st.lock_busy = false;
    if (st.cfg.body_limit != 0 && report_log_word("body_limit"))
        report_debugf("body_limit set from ini file to %d", st.cfg.body_limit);
    std::string cookie = st.req.utokc_cookie;

    if (st.hooks.lock && !st.hooks.lock(create)) {
        report_debugf("++ Failed to get lock for %s cmd %s", st.req.login.c_str(), st.req.cmd.c_str());
        if (!read_only(st)) {
            st.lock_busy = true;
            return fail(st, lang_get("Server busy, please try again."));
        }
        // The lock was busy, so this request only reads: the user is told that nothing was done.
        pending(st, lang_get("Server busy, please try again."));
    }
    const std::string udir = user_store_dir(st);
    if (udir.empty()) {
        report_debugf("no user directory for %.200s", line_value_clean(st.req.login).c_str());
        return fail(st, lost_message(st));
    }
    const std::string dat = udir + "/user.dat";
    const bool no_rename = st.cfg.dirs.no_rename;
    const std::string backup_pattern = no_rename ? "user_*.dat" : "user_*.tmp";

    int attempt = 0;
    int short_left = k_user_open_retries;
    bool checksum_failed = false;
    std::string last_path = dat;
    bool record_fresh = true;  // the record made above is still untouched
    for (;;) {
        if (!record_fresh) fresh_record(st);
        record_fresh = false;
        st.file_vars.clear();
        FILE* f = nullptr;
        std::string path;
        if (attempt <= 2) {
            path = last_path = dat;
            f = std::fopen(dat.c_str(), "r");
            while (!f && !no_rename && short_left > 0) {
                report_debugf("Couldn't open %s %s trying sleep .1\n", dat.c_str(), errtext(errno).c_str());
                pause_ms(st, 100);
                --short_left;
                f = std::fopen(dat.c_str(), "r");
            }
            if (!f) report_debugf("Could not open %s %s\n", dat.c_str(), errtext(errno).c_str());
        }
        if (!f) {
            const std::string cand = newest_candidate(udir, backup_pattern);
            if (!cand.empty()) {
                path = last_path = cand;
                f = std::fopen(cand.c_str(), "r");
                if (!f) report_debugf("Can't open %s Error: %s", cand.c_str(), errtext(errno).c_str());
            }
        }
        if (!f && !checksum_failed) {
            // A writer may have put a new file in place meanwhile.
            f = std::fopen(dat.c_str(), "r");
            if (f) path = last_path = dat;
        }
        if (!f) {
            if (!create) {
                move_to_lost(st, udir, last_path, "00");
                return fail(st, lost_message(st));
            }
            if (fld_has_index(udir, 0)) {
                move_to_lost(st, udir, last_path, k_user_no_check);
                if (checksum_failed)
                    pending(st, lang_format(k_store_message_max, "User settings corrupt, {%s} renamed user.lost, creating new settings. Please let system administrator know.",
                                     esc(st, last_path).c_str()));
                else
                    pending(st, lang_format(k_store_message_max, "User settings lost {%s} renamed user_lost, creating new settings. Please let system administrator know.",
                                     esc(st, last_path).c_str()));
                int n = 1;
                while (n < k_folder_slots && fld_has_index(udir, n)) ++n;
                st.lost_folders = n - 1;
            }
            const std::string def = default_dat_path(st.cfg.dirs);
            report_debugf("New user, reading default user settings (%s)\n", def.c_str());
            st.s->page_size = k_new_user_page_size;
            st.s->wml_page_size = k_new_user_wml_page_size;
            st.s->v_inline = 1;
            st.s->autoadd = 1;
            st.s->autoadda = 0;
            if (st.cfg.no_new_users)
                return fail(st, lang_get("Sorry, new account creation has been disabled (no_new_users true set)."));
            st.new_user = true;
            path = def;
            f = std::fopen(def.c_str(), "r");
            if (!f) report_debugf("Could not open default user file %s %s\n", def.c_str(), errtext(errno).c_str());
        }
        if (!f) break;  // a new user without default.dat: built-in defaults
        const parse_result r = parse_file(st, f);
        std::fclose(f);
        if (r.read_error) {
            report_debug("Error reading user.dat");
            return fail(st, lang_format(k_store_message_max, "Error while reading user.dat file %s Error=%s", esc(st, dat).c_str(), errtext(r.error).c_str()));
        }
        if (report_log_word("user_rw"))
            report_debugf("user.dat read for %s has_checksum=%d cs=%d cf %d", st.req.login.c_str(), r.has_checksum,
                          r.lines, r.checksum);
        if (st.new_user || st.cfg.no_checksum || r.has_checksum == 0 || r.lines == r.checksum) {
            if (!st.new_user) st.path_read = path;
            break;
        }
        checksum_failed = true;
        if (attempt >= k_user_read_checks - 1)
            return fail(st, lang_format(k_store_message_max, "read %s %d fails aborting", esc(st, path).c_str(), attempt));
        ++attempt;
        report_debugf("read %s checksum error %d != %d retry in 1 sec", path.c_str(), r.lines, r.checksum);
        pause_ms(st, 1000);
    }
    if (ignore_cookie) {
        st.s->gutokc = 0;
        cookie.clear();
    }
    folder_fixup(st);
    // Checked once the whole file (the folder table too) has been read.
    if (st.cfg.verify_diskuse && !st.new_user) check_diskuse(udir, st.s->folders, st.s->diskuse);
    if (st.new_user) {
        recalc_diskuse(udir, st.s->folders, st.s->diskuse);
        st.changed = true;
    }
    if (st.s->disk_quota == -1) st.s->disk_quota = st.cfg.default_quota;
    if (st.s->max_download_kbytes == -1) st.s->max_download_kbytes = st.cfg.default_max_dkbytes;
    if (st.s->max_download_msgs == -1) st.s->max_download_msgs = st.cfg.default_max_dmsgs;
    request_vars(st);
    if (st.hooks.load_language) st.hooks.load_language();
    if (!ignore_cookie && st.req.check_cookie) {
        const int cookie_number = to_int(cookie);
        if (st.s->gutokc != 0 && st.s->gutokc != cookie_number) {
            if (st.hooks.logged_out) st.hooks.logged_out();
            if (cookie.empty()) return fail(st, lang_format(k_store_message_max, "Cookie expired for %s\n", esc(st, st.req.login).c_str()));
            report_debugf("Invalid utokc %d<>%d", st.s->gutokc, cookie_number);
            return fail(st, lang_format(k_store_message_max, "Invalid utokc for %s\n", esc(st, st.req.login).c_str()));
        }
        if (st.s->gutokc == 0 && !cookie.empty()) st.s->gutokc = cookie_number;
    }
    st.read_done = true;
    return 1;
}

namespace {

std::string build_file(user_store& st) {
    line_writer w;
    if (!st.cfg.no_checksum) w.text += "has_checksum -1\n";
    for (const user_key& k : k_user_keys) write_key(st, w, k);
    if (!st.cfg.user_prefix.empty())
        for (const auto& [name, value] : prefixed_vars(st, st.cfg.user_prefix))
            if (user_var_name_ok(name)) w.line(name, value);
    if (!st.cfg.no_checksum) w.text += "checksum " + std::to_string(w.count) + "\n";
    if (st.cfg.no_checksum) w.count -= 2;
    return w.text;
}

}  // namespace

bool user_store_write(user_store& st) {
    if (!st.changed) return true;
    if (report_log_word("user_rw")) report_debugf("user_write: c=%d ro=%d %s", st.changed ? 1 : 0, read_only(st) ? 1 : 0, st.req.login.c_str());
    if (read_only(st)) {
        report_debugf("++ cmd=%s user_write called with changed true and read_only true", st.req.cmd.c_str());
        return false;
    }
    user_settings& s = *st.s;
    if (!s.pop[0].host) {
        report_error(lang_get("E32: No pop host data so user.dat write aborted\n"));
        return false;
    }
    if (s.pop[0].host->empty()) {
        report_error(lang_get("E33: No pop host data so user.dat write aborted\n"));
        return false;
    }
    if (user_site_key(st).size() != k_site_key_bytes) {
        report_error("No site key so user.dat write aborted\n");  // the POP passwords could not be kept
        return false;
    }
    if (s.folders.count == 0 && !st.cfg.no_trash) {
        pending(st, lang_format(k_store_message_max, "No folder information so user.dat write aborted for %s\n", esc(st, st.req.login).c_str()));
        return false;
    }
    const std::string udir = user_store_dir(st);
    if (udir.empty()) return false;
    const std::string dat = udir + "/user.dat";
    const long pid = st.req.pid != 0 ? st.req.pid : static_cast<long>(::getpid());
    const std::string tmp =
        user_file_path(udir, "user_" + std::to_string(pid) + (st.cfg.dirs.no_rename ? ".dat" : ".tmp"));
    temp_file out(tmp, [](const std::string& path) { mkdirs(path); });
    if (!out) {
        pending(st, lang_format(k_store_message_max, "User_write: Cannot wopen (%s) (%s)", esc(st, dat).c_str(), errtext(out.error()).c_str()));
        return false;
    }
    if (report_log_word("user_rw")) report_debugf("user_writing %s", tmp.c_str());
    const std::string text = build_file(st);
    if (!out.finish(text)) {
        if (out.failed_step() == temp_file::step::close)
            pending(st, lang_format(k_store_message_max, "Unable to close user data file %s\n", errtext(out.error()).c_str()));
        else
            pending(st, lang_format(k_store_message_max, "user_write failed for %s Error=%s", esc(st, st.req.login).c_str(), errtext(out.error()).c_str()));
        return false;
    }
    report_debugf("user_write: cs=%d %s", static_cast<int>(std::count(text.begin(), text.end(), '\n')), st.req.login.c_str());
    const replace_retries retries = user_dat_retries([&st](int ms) { pause_ms(st, ms); });
    // The file that was read goes, unless the new one replaces it by name.
    auto remove_read = [&st, &dat, &tmp, &retries]() {
        if (st.path_read.empty() || st.path_read == dat || st.path_read == tmp) return;
        remove_retry(st.path_read, retries, [](int attempt, int err) {
            report_debugf("Unable to remove old user data file %d %s\n", attempt, errtext(err).c_str());
        });
    };
    if (st.cfg.dirs.no_rename) {
        remove_read();
        st.path_read = tmp;
        st.changed = false;
        return true;
    }
    if (rename_retry(tmp, dat, retries, [&tmp](int) { report_debugf("rename of user file %s failed", tmp.c_str()); })) {
        remove_read();
        st.path_read = dat;
        st.changed = false;
        return true;
    }
    report_debugf("Failed to rename %s to %s", tmp.c_str(), dat.c_str());
    return false;
}

void user_settings_discard(user_store& st) {
    st.s = std::make_unique<user_settings>();
    st.read_done = false;
    st.path_read.clear();
    st.new_user = false;
    st.compose = false;
    for (const std::string& name : st.file_vars) set_var(st, name, "", var_origin::user_file);
    st.file_vars.clear();
}

std::string user_session_key_new(user_store& st) {
    unsigned char raw[16];
    // 16 random bytes become 32 hex digits. When the random source fails the result is empty and
    // the old key stays, so callers must test for it.
    if (!os_random_bytes(raw, sizeof raw)) return "";
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : raw) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    st.s->session_key = hex;
    st.changed = true;
    return hex;
}

const std::string& user_site_key(user_store& st) {
    if (st.cfg.site_key_source) {
        // The source is taken out before it is called, so it runs once even if it yields no key;
        // site_key then keeps its value. user_store_write tests the key's size for that case.
        const auto source = std::move(st.cfg.site_key_source);
        st.cfg.site_key_source = nullptr;
        if (std::optional<std::string> key = source()) st.cfg.site_key = std::move(*key);
    }
    return st.cfg.site_key;
}

const std::string& user_pop_password(user_store& st, int slot) {
    // slot is not checked and must be in 0 to k_pop_slots - 1. The password is opened on demand,
    // which may load the site key.
    return st.s->pop[static_cast<std::size_t>(slot)].password.open(user_site_key(st), st.req.login);
}

void user_pass_checked_set(user_store& st) {
    const std::string& pw = user_pop_password(st, 0);
    if (pw.empty()) {
        st.s->pass_checked.reset();
    } else {
        // The mark is made from the site key, the login, the password and the present time, so
        // user_pass_checked_ok can apply an age limit to it.
        st.s->pass_checked = pass_checked_mac(user_site_key(st), st.req.login, pw, static_cast<long>(std::time(nullptr)));
    }
    st.changed = true;
}

void user_pass_revoked(user_store& st) {
    st.s->pop[0].password.reset();
    st.s->pass_checked.reset();
    st.s->session_key.reset();
    st.s->change_key.reset();
    st.s->last_login = 0;
    st.s->login_sig = 0;
    st.changed = true;
}

bool user_pass_checked_ok(user_store& st, std::string_view typed) {
    // Empty input fails at once, so it cannot match an account without a password.
    if (typed.empty() || !st.s->pass_checked) return false;
    const std::string& pw = user_pop_password(st, 0);
    if (pw.empty()) return false;
    // const_time_equal does not stop at the first difference, so its time does not tell where the
    // texts part. Both results are formed before they are joined, so the second test runs even
    // when the first fails.
    const bool same = const_time_equal(typed, pw);
    const bool marked = pass_checked_ok(user_site_key(st), st.req.login, typed, *st.s->pass_checked,
                                        static_cast<long>(std::time(nullptr)), st.cfg.pass_checked_age);
    return same && marked;
}
