#include "web/folders/list_blocks.h"

#include "lib/charset.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/store/folder_index.h"
#include "mail/session/mail_session.h"
#include "mail/pop3/pop3.h"
#include "mail/message/item_format.h"
#include "mail/message/rfc2047.h"
#include "mail/newmail/rule_names.h"
#include "web/page/escape.h"
#include "web/page/template.h"
#include "lib/decimal.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool setting_true(const list_env& e, ::setting key) { return e.ms->setting_true(key); }

// Without a template engine this does nothing, and write_row then sends the block out as it
// stands.
void var(const list_env& e, std::string_view name, std::string_view value) {
    if (e.tpl) e.tpl->var_set(name, value);
}

// For text taken from messages and settings. Links and ids that are already escaped go through var
// instead, since a second pass would turn &amp; into &amp;amp;.
void var_esc(const list_env& e, std::string_view name, std::string_view value) { var(e, name, html_escape(value)); }

void write_row(const list_env& e, const std::string& block) {
    std::string row = e.tpl ? e.tpl->tpl_subst_vars(block) : block;
    // The cut comes before the newline is added, so a row takes up at most list_row_max + 1 bytes
    // and still ends its line.
    if (row.size() > list_row_max) row.resize(list_row_max);
    row += "\n";
    if (e.write)
        e.write(row);
    else if (e.tpl && e.tpl->host().write)
        e.tpl->host().write(row);
}

// Fills up to three %s in order and every %d with the same number. Only the pattern is scanned, so
// a percent sign inside an inserted value stays plain text, and any other % in the pattern is
// copied as it is.
std::string fmt(const char* f, const std::string& a, const std::string& b, const std::string& c, int d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d", d);
    std::string out;
    // The action addresses all have the form "<url>?cmd=x&amp;<k>=%s&amp;<k>=%s&amp;fld=%d".
    std::string_view s(f);
    const std::string* args[] = {&a, &b, &c};
    int ai = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 1 < s.size()) {
            if (s[i + 1] == 's' && ai < 3) {
                out += *args[ai++];
                ++i;
                continue;
            }
            if (s[i + 1] == 'd') {
                out += buf;
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

int to_int(std::string_view s) { return dec_int_wrapped(s); }

bool has_flag(const index_rec& r, const char* word) { return r.field(fi_flags).find(word) != std::string_view::npos; }

// 0 means no page limit; a negative setting and missing user settings are treated the same way.
int page_size(const list_env& e) {
    if (!e.ms->user) return 0;
    int z = e.wml ? e.ms->user->wml_page_size : e.ms->user->page_size;
    return z < 0 ? 0 : z;
}

// Each match entry is tried on all index fields whose names begin with m.name, ignoring ASCII
// case. The variable gets m.value when the pattern is found, or with negate when it is not found,
// and is emptied otherwise. If several fields fit, the last non-empty one in index order decides.
void match_vars(const list_env& e, const index_rec& r) {
    for (const auto& m : e.match) {
        for (int i = 0; i < index_field_count; ++i) {
            const std::string_view v = r.field(i);
            if (v.empty()) continue;
            std::string_view fname(index_fields[static_cast<std::size_t>(i)]);
            if (fname.size() < m.name.size() || ascii_ncasecmp(fname, m.name, m.name.size()) != 0) continue;
            bool contains = v.find(m.pattern) != std::string_view::npos;
            var(e, m.var, contains != m.negate ? m.value : "");
        }
    }
}

// Which row variables a row block refers to: a variable whose name does not
// occur in the block is neither worked out nor set while the rows render.
// Everything (want_all) is set for the last row, so that the page after the
// block sees the same variables as when every row set them all.
class row_wants {
public:
    // Only a view of the block is kept, so the block must outlive this object.
    explicit row_wants(std::string_view block) : block_(block) {}
    static row_wants all() {
        row_wants w({});
        w.all_ = true;
        return w;
    }
    // The test is a plain substring search, so a block that holds only h_date_trim also counts as
    // wanting h_date; that costs a little work but loses nothing. Answers are remembered by
    // pointer, so a name must be a literal: a reused buffer would get the answer for its earlier
    // text.
    bool operator()(const char* name) {
        if (all_) return true;
        // Looked up by the name's address (each call site names one literal), in a small open table.
        std::size_t h = (reinterpret_cast<std::uintptr_t>(name) >> 3) % slots;
        for (std::size_t k = 0; k < slots; ++k, h = (h + 1) % slots) {
            if (seen_[h].name == name) return seen_[h].yes;
            if (!seen_[h].name) {
                seen_[h] = {name, block_.find(name) != std::string_view::npos};
                return seen_[h].yes;
            }
        }
        // Reached only when all slots hold other names; the answer is then searched for afresh on
        // each call.
        return block_.find(name) != std::string_view::npos;
    }

private:
    static constexpr std::size_t slots = 128;  // well above the number of row variables
    struct entry {
        const char* name = nullptr;
        bool yes = false;
    };
    std::string_view block_;
    bool all_ = false;
    std::array<entry, slots> seen_{};
};

void row_vars(const list_env& e, const index_rec& r, int pos, int row_no, int count, row_wants& want) {
    const std::string& url = e.program_url;
    const int f = e.folder;
    const bool links = want("b_item") || want("b_reply") || want("b_forward") || want("b_forward_edit");
    const std::string tok = links ? url_escape(e.token) : std::string();
    const std::string id = html_escape(r[fi_id]);
    if (want("b_item")) var(e, "b_item", fmt("%s?cmd=item&amp;utoken=%s&amp;item=%s&amp;fld=%d", url, tok, id, f));
    if (want("item")) var(e, "item", id);
    if (want("b_reply")) var(e, "b_reply", fmt("%s?cmd=reply&amp;item=%s&amp;utoken=%s&amp;fld=%d", url, id, tok, f));
    if (want("b_forward"))
        var(e, "b_forward", fmt("%s?cmd=forward&amp;utoken=%s&amp;item=%s&amp;fld=%d", url, tok, id, f));
    if (want("b_forward_edit"))
        var(e, "b_forward_edit", fmt("%s?cmd=forward_edit&amp;utoken=%s&amp;item=%s&amp;fld=%d", url, tok, id, f));
    if (want("h_isread")) var(e, "h_isread", has_flag(r, "read,") ? "1" : "0");
    if (want("h_isunseen")) var(e, "h_isunseen", has_flag(r, "unseen,") ? "1" : "0");
    if (want("h_isreplied")) var(e, "h_isreplied", has_flag(r, "replied,") ? "1" : "0");
    if (want("h_isforwarded")) var(e, "h_isforwarded", has_flag(r, "forwarded,") ? "1" : "0");
    if (want("h_isattached")) var(e, "h_isattached", has_flag(r, "file,") ? "1" : "0");
    if (want("h_isremote")) var(e, "h_isremote", r[fi_remote] == "1" ? "1" : "0");
    // Values a row may leave unset start empty, so no row shows the previous row's.
    for (const char* n : {"h_popn", "h_date_d", "h_date_m", "h_date_mn", "h_date_y"})
        if (want(n)) var(e, n, "");
    if (e.ms->user && want("h_popn")) {
        for (int s = 0; s < k_pop_slots; ++s) {
            const pophost_slot& p = e.ms->user->pop[static_cast<std::size_t>(s)];
            if (p.user.value_or("") == r[fi_popuser] && p.host.value_or("") == r[fi_pophost] &&
                (p.user || p.host)) {
                var(e, "h_popn", std::to_string(s));
                break;
            }
        }
    }
    if (want("h_pophost"))
        var_esc(e, "h_pophost", r[fi_popuser].find('@') != std::string::npos ? std::string() : r[fi_pophost]);
    if (want("h_popuser")) var_esc(e, "h_popuser", r[fi_popuser]);
    const bool need_from = want("h_from") || want("h_from_trim") || want("h_from_trim2");
    const bool need_to = want("h_to") || want("h_to_trim");
    const std::string from = need_from ? hdr_decode(r[fi_from]) : std::string();
    const std::string to = need_to ? hdr_decode(r[fi_to]) : std::string();
    if (want("h_from")) var_esc(e, "h_from", from);
    if (want("h_to")) var_esc(e, "h_to", to);
    if (want("h_pri")) var_esc(e, "h_pri", priority_text(r[fi_priority]));
    if (want("h_uidl")) var(e, "h_uidl", id);
    if (want("h_status")) var_esc(e, "h_status", r[fi_status]);
    if (want("h_lines")) var_esc(e, "h_lines", r[fi_lines]);
    if (want("h_bytes")) var_esc(e, "h_bytes", r[fi_bytes]);
    if (want("h_kbytes")) {
        char kb[32];
        std::snprintf(kb, sizeof kb, "%0.0f", std::atof(r[fi_bytes].c_str()) / 1024.0);
        var(e, "h_kbytes", kb);
    }
    if (want("h_size")) var(e, "h_size", size_text(std::strtoull(r[fi_bytes].c_str(), nullptr, 10)));
    if (want("h_cc")) var_esc(e, "h_cc", hdr_decode(r[fi_cc]));
    const std::string& date = r[fi_date];
    if (want("h_date")) var_esc(e, "h_date", date);
    if (want("h_date_trim")) var_esc(e, "h_date_trim", date_short(date));
    if (want("h_date_day") || want("h_date_d") || want("h_date_m") || want("h_date_mn") || want("h_date_y")) {
        date_parts dp;
        const std::string day = date_vars(date, e.ms->setting(setting::date_format), dp);
        if (want("h_date_day")) var_esc(e, "h_date_day", day);
        if (dp.set) {
            if (want("h_date_d")) var(e, "h_date_d", std::to_string(dp.day));
            if (want("h_date_m")) var(e, "h_date_m", dp.month_name);
            if (want("h_date_mn")) var(e, "h_date_mn", std::to_string(dp.month));
            if (want("h_date_y")) var(e, "h_date_y", std::to_string(dp.year));
        }
    }
    if (want("h_date_time")) var_esc(e, "h_date_time", time_12h(date));
    if (want("h_date_t24")) var_esc(e, "h_date_t24", time_24h(date));
    if (want("h_time")) var_esc(e, "h_time", time_hm(date));
    if (want("h_from_trim") || want("h_from_trim2")) {
        const std::string from_name = addr_display_name(from);
        if (want("h_from_trim")) var_esc(e, "h_from_trim", from_name);
        if (want("h_from_trim2")) var_esc(e, "h_from_trim2", from_name.substr(0, from_name.find('@')));
    }
    if (want("h_to_trim")) var_esc(e, "h_to_trim", addr_display_name(to));
    if (want("h_subject") || want("h_subject_40") || want("h_subject_60") || want("h_subject_30")) {
        const std::string subject =
            hdr_decode(is_blank_text(r[fi_subject]) ? lang_get("(no subject)") : r[fi_subject]);
        if (want("h_subject")) var_esc(e, "h_subject", subject);
        if (want("h_subject_40")) var_esc(e, "h_subject_40", trunc_display(subject, 40));
        if (want("h_subject_60")) var_esc(e, "h_subject_60", trunc_display(subject, 60));
        if (want("h_subject_30")) var_esc(e, "h_subject_30", trunc_display(subject, 30));
    }
    if (want("list_i")) var(e, "list_i", std::to_string(row_no));
    if (want("list_m")) var(e, "list_m", std::to_string(count - pos));
}

}  // namespace

// Empty text counts as blank too.
int is_blank_text(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return 0;
    return 1;
}

std::string trunc_display(std::string_view text, std::size_t n) {
    constexpr char so = 0x0e, si = 0x0f, esc = 0x1b;
    const std::size_t limit = std::min(n, trunc_counted_max);
    std::string out;
    std::size_t count = 0, i = 0;
    bool in_so = false, in_jis = false;
    std::size_t jis_bytes = 0;
    const std::size_t len = text.size();
    while (i < len) {
        const char c = text[i];
        if (in_so) {
            out += c;
            ++i;
            if (c == si) in_so = false;
            continue;
        }
        if (in_jis) {
            if (c == esc && i + 1 < len && text[i + 1] == '(') {
                out.append(text.substr(i, 4));
                i += std::min<std::size_t>(4, len - i);
                ++count;
                in_jis = false;
                continue;
            }
            out += c;
            ++jis_bytes;
            ++i;
            continue;
        }
        if (count >= limit) break;
        if (static_cast<unsigned char>(c) >= 0x80) {
            // One UTF-8 character, whole.
            const std::size_t n = std::min(utf8_sequence_length(static_cast<unsigned char>(c)), len - i);
            out.append(text.substr(i, n));
            i += n;
            ++count;
        } else if (c == so) {
            in_so = true;
            out += c;
            ++i;
        } else if (c == '&') {
            // An entity is copied whole ("&" without ";" takes the rest).
            std::size_t semi = text.find(';', i);
            std::size_t end = semi == std::string_view::npos ? len : semi + 1;
            out.append(text.substr(i, end - i));
            i = end;
        } else if (c == esc && i + 1 < len && text[i + 1] == '$') {
            in_jis = true;
            jis_bytes = 0;
            std::size_t take = std::min<std::size_t>(3, len - i);
            out.append(text.substr(i, take));
            i += take;
        } else {
            out += c;
            ++i;
            ++count;
        }
    }
    if (in_so) out += si;
    if (in_jis) {
        if (jis_bytes % 2 == 1) out.pop_back();
        out += "\x1b(B";
    }
    if (i < len) out += "...";
    return out;
}

void tpl_render_list(const list_env& e, const std::string& block) {
    const fld_vec& v = fld_cur(*e.ms);
    const int count = v.count();
    if (count == 0) return;
    int first = count - 1;
    int last = 0;
    if (setting_true(e, setting::use_page_size)) {
        if (auto u = e.ms->rq().item("upto")) first = to_int(*u);
        if (first > count - 1) first = count - 1;
        if (first < 0) first = 0;
        const int z = page_size(e);
        if (z > 0) last = std::max(0, first - z + 1);
    }
    const bool limit = setting_true(e, setting::limit_list);
    const int body_limit = e.ms->user ? e.ms->user->body_limit : 0;
    int row_no = 0;
    row_wants want(block);
    int last_pos = -1;
    for (int pos = first; pos >= last; --pos) {
        if (limit) {
            long out = e.output_count ? e.output_count() : 0;
            if (report_log_word("body_limit")) report_debugf("+ body_limit=%d gsent=%ld", body_limit, out);
            if (body_limit > 0 && out + list_limit_margin >= body_limit) break;
        }
        const index_rec& r = v.recs[static_cast<std::size_t>(pos)];
        match_vars(e, r);
        row_vars(e, r, pos, ++row_no, count, want);
        write_row(e, block);
        last_pos = pos;
    }
    if (last_pos >= 0) {
        row_wants every = row_wants::all();
        row_vars(e, v.recs[static_cast<std::size_t>(last_pos)], last_pos, row_no, count, every);
    }
}

void tpl_render_folders(const list_env& e, const std::string& block) {
    var(e, "f_rename", "");
    var(e, "f_delete", "");
    var(e, "f_newname", "");
    if (!e.ms->user) return;
    user_settings& u = *e.ms->user;
    const fld_name_table& t = u.folders;
    const std::string& url = e.program_url;
    const std::string tok = url_escape(e.token);
    const bool skip_trash = trash_disabled(*e.ms) && !setting_true(e, setting::show_trash);
    int maxlen = to_int(e.ms->setting(setting::fld_maxlength));
    if (maxlen == 0) maxlen = fld_maxlength_default;
    long tmsgs = 0, tunread = 0, tnew = 0, tsize = 0;
    const int end = std::min(t.count, k_folder_slots);
    for (int s = 0; s < end; ++s) {
        const auto& name = t.names[static_cast<std::size_t>(s)];
        if (!name || name->empty()) continue;
        if (s == t.trash && skip_trash) continue;
        var(e, "f_href", url + "?cmd=list&amp;utoken=" + tok + "&amp;fld=" + std::to_string(s));
        const std::string ename = html_escape(*name);
        var(e, "f_name", ename);
        fld_stats_rec st;
        if (!fld_stats(*e.ms, s, st)) continue;
        tmsgs += st.records;
        tunread += st.unread;
        tnew += st.unseen;
        tsize += st.kilobytes;
        var(e, "f_msgs", std::to_string(st.records));
        var(e, "f_unread", std::to_string(st.unread));
        var(e, "f_new", std::to_string(st.unseen));
        var(e, "f_size", std::to_string(st.kilobytes));
        var(e, "f_id", std::to_string(s));
        var(e, "f_del", url + "?cmd=fld_delete&amp;utoken=" + tok + "&amp;dstfld=" + std::to_string(s));
        if (s > 2) {
            const std::string n = std::to_string(s);
            var(e, "f_delete", "<a href=\"" + url + "?cmd=fld_delete&amp;utoken=" + tok + "&amp;dstfld=" + n +
                                "&amp;\"> " + html_escape(lang_get("Delete")) + "</a>");
            var(e, "f_rename", "<input type=\"submit\" name=\"fld_rename" + n + "\" value=\"" +
                                html_escape(lang_get("Rename")) + "\">");
            var(e, "f_newname", "<input type=\"text\" maxlength=\"" + std::to_string(maxlen) +
                                 "\" size=\"12\" name=\"f_name" + n + "\" value=\"" + ename + "\">");
        } else {
            var(e, "f_rename", "");
            var(e, "f_delete", "");
            var(e, "f_newname", "");
        }
        write_row(e, block);
    }
    var(e, "f_tmsgs", std::to_string(tmsgs));
    var(e, "f_tunread", std::to_string(tunread));
    var(e, "f_tnew", std::to_string(tnew));
    var(e, "f_tsize", std::to_string(tsize));
    u.diskuse = static_cast<int>(tsize * 1024);
    e.ms->rq().settings_changed();
}

void tpl_render_rules(const list_env& e, const std::string& block) {
    if (!e.ms->user) return;
    const user_settings& u = *e.ms->user;
    const bool sep = !e.ms->setting(setting::separator).empty();
    const auto& fields = rule_field_names();
    const auto& actions = rule_action_names();
    const int rows = u.rules.count + rule_new_rows;
    auto esc90 = [](std::string_view s) { return html_escape_attr(s, option_text_max); };
    for (int i = 0; i < rows; ++i) {
        const rule_entry& r = u.rules.get(i);
        const bool real = i < u.rules.count;
        const std::string rf = real ? r.field.value_or("") : "";
        const std::string ra = real ? r.action.value_or("") : "";
        const std::string rfo = real ? r.folder.value_or("") : "";

        std::string h = sep ? "" : "<option>";
        h += esc90(lang_get(fields[0]));
        for (std::size_t k = 1; k < fields.size(); ++k) {
            if (h.size() > rule_headers_max) break;
            h += "</option>\n<option " + std::string(real && rf == fields[k] ? "selected" : "") + " value=\"" +
                 esc90(fields[k]) + "\">" + esc90(lang_get(fields[k]));
        }
        var(e, "r_headers", h);

        std::string a = sep ? "" : "<option>";
        a += esc90(actions[0]);
        for (std::size_t k = 1; k < actions.size(); ++k) {
            const bool sel = real && ra == actions[k];
            var(e, actions[k] + "_sel", sel ? "selected" : "");
            if (a.size() > rule_actions_max) continue;
            a += "</option>\n<option " + std::string(sel ? "selected" : "") + " value=\"" + esc90(actions[k]) +
                 "\">" + esc90(actions[k]);
        }
        var(e, "r_actions", a);

        const std::string none = esc90(lang_get("(none)"));
        std::string fo = sep ? none : "<option value=\"" + none + "\">" + none;
        const int fend = std::min(u.folders.count, k_folder_slots);
        for (int s = 0; s < fend && fo.size() <= rule_folders_max; ++s) {
            const auto& name = u.folders.names[static_cast<std::size_t>(s)];
            if (!name || name->empty()) continue;
            const std::string en = esc90(*name);
            fo += "</option>\n<option " + std::string(real && rfo == *name ? "selected" : "") + " value=\"" + en +
                  "\">" + en;
        }
        var(e, "r_folders", fo);

        var(e, "n", std::to_string(i));
        var(e, "r_iscase", real && r.case_flag ? "checked" : "");
        // The row's own values, for pages that build their choices themselves (the WML deck).
        var_esc(e, "r_field", rf);
        var_esc(e, "r_action", ra);
        var_esc(e, "r_folder", rfo);
        var(e, "r_case", real && r.case_flag ? "on" : "");
        var_esc(e, "r_addr", real ? r.forward.value_or("") : "");
        var_esc(e, "r_contains", real ? r.match.value_or("") : "");
        write_row(e, block);
    }
}
