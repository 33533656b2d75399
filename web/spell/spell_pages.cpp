// The spelling pages: the request's side of mail/spell. The form is saved
// into the work files, which every later step reads again; the pages show
// the text with each unknown word as a link to its suggestions.
#include "web/spell/spell_handlers.h"

#include "lib/line_file.h"
#include "lib/setting_keys.h"
#include "mail/core/smtp_config.h"
#include "mail/core/user_settings.h"
#include "mail/message/addr.h"
#include "mail/message/rfc2047.h"
#include "mail/spell/dictionary.h"
#include "mail/spell/spell_work.h"
#include "web/abook/pick_lists.h"
#include "web/compose/compose_page.h"
#include "web/core/config.h"
#include "web/core/log.h"
#include "web/core/msg_show.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/message/message_handlers.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/user_dir.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

constexpr std::string_view k_edit_seps = " ,\t\r\n";
constexpr std::string_view k_save_seps = ",; \t\r\n";

bool html_mode(const request_context& ctx) { return !form_find(ctx, "iswysiwyg").empty(); }

std::string work_dir(request_context& ctx) { return user_store_dir(users_of(ctx)); }

long number(const request_context& ctx, std::string_view name) {
    const std::string& v = form_find(ctx, name);
    return v.empty() ? 0 : std::strtol(v.c_str(), nullptr, 10);
}

std::string cut(std::string_view v, std::size_t n = k_spell_value_max) { return std::string(v.substr(0, n)); }

// The site's word list and the user's own one.
bool spell_init(request_context& ctx, dictionary& d) {
    const msg_text e = dict_load(d, tpl_dir(ctx) + "/words.dat", user_file_path(work_dir(ctx), k_spell_user_words));
    if (e.empty()) return true;
    msg_show(ctx, msg_text_of("Could not init spell checker (%s) \n", {msg_arg_inside(e.render())}, false));
    return false;
}

std::optional<spell_state> read_state(request_context& ctx, bool html) {
    spell_read r = read_spell(work_dir(ctx), html);
    for (const std::string& d : r.debug) debug_log(ctx, "%s", d.c_str());
    if (!r.state) msg_show(ctx, r.error);
    return std::move(r.state);
}

// The form items every spelling page carries on.
void carry_items(request_context& ctx) {
    for (std::string_view n : {"fwdedit", "attachment_names", "fwdedit_attachments", "iswysiwyg", "item"})
        ctx.tpl.var_set_request(n, form_find(ctx, n));
}

std::string word_link(request_context& ctx, std::size_t index, std::string_view word, bool html) {
    std::string s = "<a href=\"" + ctx.env.prog_url + "?cmd=spell_fix&amp;utoken=" + url_escape(ctx.login.page_token) +
                    "&amp;wordi=" + std::to_string(index) + "&amp;fld=" + std::to_string(users_of(ctx).s->fld) +
                    "&amp;item=" + std::to_string(number(ctx, "item")) +
                    "&amp;fwdedit=" + url_escape(form_find(ctx, "fwdedit")) +
                    "&amp;attachment_names=" + url_escape(cut(form_find(ctx, "attachment_names"), k_spell_names_max)) +
                    "&amp;fwdedit_attachments=" + url_escape(form_find(ctx, "fwdedit_attachments"));
    if (html) s += "&amp;iswysiwyg=TRUE";
    s += "\">" + html_escape_attr(word, word.size()) + "</a>";
    return s;
}

// The list page of the mode.
int spell_show(request_context& ctx) {
    const bool html = html_mode(ctx);
    std::optional<spell_state> st = read_state(ctx, html);
    if (!st) return 0;
    std::string page;
    long wrong = 0;
    if (html) {
        for (std::size_t i = 0; i < st->words.size(); ++i) {
            const spell_word& w = st->words[i];
            if (!w.is_word || w.known) {
                page += html_escape_attr(w.text, w.text.size());
            } else {
                page += word_link(ctx, i, w.text, true);
                ++wrong;
            }
        }
    } else {
        std::size_t pos = 0;
        const std::string& m = st->message;
        for (std::size_t i = 0; i < st->words.size(); ++i) {
            const spell_word& w = st->words[i];
            if (w.text.empty()) continue;
            const auto off = static_cast<std::size_t>(w.offset);
            page += html_escape_attr(std::string_view(m).substr(pos, off - pos), off - pos);
            page += word_link(ctx, i, w.text, false);
            pos = off + w.text.size();
            ++wrong;
        }
        if (pos < m.size()) page += html_escape_attr(std::string_view(m).substr(pos), m.size() - pos);
        std::erase(page, '\r');
        page = spell_wrap(page, send_wrap_width(mail_of(ctx)));
    }
    ctx.tpl.var_set("spell_list", page);
    ctx.tpl.var_set("nwrong", std::to_string(wrong));
    carry_items(ctx);
    page_render(ctx, "sp_show");
    return 1;
}

// The slot of an upload's form item: "attach" 0, "attach2".."attach4" 1..3.
int upload_number(const request_context& ctx, int slot) {
    const std::string& item = upload_item(ctx, slot);
    if (item == "attach") return 0;
    if (item.size() == 7 && item.starts_with("attach") && item[6] >= '2' && item[6] <= '4') return item[6] - '1';
    return slot;
}

void show_debug(request_context& ctx, const std::string& d) {
    if (!d.empty()) debug_log(ctx, "%s", d.c_str());
}

// Replaces the word "wordi" by the item `item` and shows the list page.
int spell_replace(request_context& ctx, std::string_view item) {
    if (!session_check(ctx)) return 0;
    const bool html = html_mode(ctx);
    std::optional<spell_state> st = read_state(ctx, html);
    if (!st) return 0;
    const std::string* value = nform_find(ctx, item);
    if (!value) {
        debug_log(ctx, "spell_change: val=NULL");
        return spell_show(ctx);
    }
    const long w = number(ctx, "wordi");
    const int wi = w < 0 || w > k_spell_words ? -1 : static_cast<int>(w);
    spell_change_result r = spell_change(*st, wi, *value, html);
    show_debug(ctx, r.debug);
    if (!r.error.empty()) msg_show(ctx, r.error);
    if (r.changed) {
        dictionary d;
        if (!spell_init(ctx, d)) return 0;
        spell_word& sw = st->words[static_cast<std::size_t>(wi)];
        if (html) sw.known = d.check(sw.text);
        const msg_text e = spell_write(work_dir(ctx), *st, html);
        if (!e.empty()) {
            msg_show(ctx, e);
            return 0;
        }
    }
    return spell_show(ctx);
}

}  // namespace

int r_spell_check(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    const bool html = html_mode(ctx);
    dictionary d;
    if (!spell_init(ctx, d)) return 0;
    spell_state st;
    st.to = cut(form_find(ctx, "to"));
    st.cc = cut(form_find(ctx, "cc"));
    st.bcc = cut(form_find(ctx, "bcc"));
    st.reply = cut(form_find(ctx, "reply"));
    st.subject = cut(form_find(ctx, "subject"));
    st.pgpto = cut(form_find(ctx, "pgpto"));
    bool uploads = false;
    for (int i = 0; i < upload_slot_count; ++i) {
        if (!upload_filled(ctx, i)) continue;
        const int n = upload_number(ctx, i);
        if (n >= 0 && n < static_cast<int>(k_spell_attach_slots) && !upload_filename(ctx, i).empty())
            st.attach[static_cast<std::size_t>(n)] = cut(upload_filename(ctx, i));
        debug_log(ctx, "Removing %s %d\n", upload_tmpname(ctx, i).c_str(), i);
        uploads = true;
    }
    if (uploads) {
        msg_show(ctx, msg_text_of("You must re-enter attachment fields after doing spell check"));
        uploads_remove(ctx);
    }
    st.message = form_find(ctx, "message");
    const std::string_view text = st.message;
    std::size_t pos = 0;
    if (html) {
        while (auto t = spell_next_token_html(text, pos)) {
            if (st.words.size() >= static_cast<std::size_t>(k_spell_words)) {
                msg_show(ctx, msg_text_of("Message to long to spell check"));
                return 0;
            }
            st.words.push_back({static_cast<long>(t->offset), t->is_word && d.check(t->text), t->is_word, t->text});
        }
    } else {
        while (auto f = spell_next_word(text, pos)) {
            if (d.check(f->word)) continue;
            if (st.words.size() >= static_cast<std::size_t>(k_spell_words)) {
                msg_show(ctx, msg_text_of("Message to long to spell check"));
                return 0;
            }
            st.words.push_back({static_cast<long>(f->offset), false, true, f->word});
        }
    }
    const msg_text e = spell_write(work_dir(ctx), st, html);
    if (!e.empty()) {
        msg_show(ctx, e);
        return 0;
    }
    user_store& us = users_of(ctx);
    us.compose = true;
    us.s->send_autocc = form_on(ctx, "send_autocc") ? 1 : 0;
    us.s->copyself = form_on(ctx, "copyself") ? 1 : 0;
    us.s->addsig = form_on(ctx, "addsig") ? 1 : 0;
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
    user_write(ctx);
    return spell_show(ctx);
}

int r_spell_fix(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    const bool html = html_mode(ctx);
    std::optional<spell_state> st = read_state(ctx, html);
    if (!st) return 0;
    long w = number(ctx, "wordi");
    if (w > k_spell_words - 1) {
        debug_log(ctx, "w value too large");
        w = 0;
    } else if (w < 0) {
        debug_log(ctx, "w valure too small");
        w = 0;
    } else if (w >= static_cast<long>(st->words.size())) {
        w = 0;
    }
    std::string list, word;
    if (static_cast<std::size_t>(w) < st->words.size()) {
        word = st->words[static_cast<std::size_t>(w)].text;
        dictionary d;
        if (!spell_init(ctx, d)) return 0;
        const std::vector<std::string> alt = d.suggest(word);
        const bool sep = !ini_get(ctx.ini, setting::separator).empty();
        for (std::size_t i = 0; i < alt.size(); ++i) {
            const std::string e = html_escape(alt[i]);
            if (i == 0) {
                list = sep ? e : "<option>" + e;
            } else {
                if (list.size() + 2 * e.size() + 30 > k_spell_alt_max) break;
                list += "</option>\n<option value=\"" + e + "\">" + e;
            }
        }
    }
    ctx.tpl.var_set("list_alt", list);
    ctx.tpl.var_set("wordi", std::to_string(w));
    ctx.tpl.var_set("word", html_escape(word));
    carry_items(ctx);
    page_render(ctx, "sp_fix");
    return 1;
}

int r_spell_set(request_context& ctx, int) { return spell_replace(ctx, "spell_value"); }
int r_spell_alt(request_context& ctx, int) { return spell_replace(ctx, "altword"); }

int r_spell_add(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    const std::string path = user_file_path(work_dir(ctx), k_spell_user_words);
    std::string line = kv_format(form_find(ctx, "spell_value"), "");
    // kv_format adds the blank between key and value: the word alone on its line.
    if (line.size() >= 2 && line[line.size() - 2] == ' ') line.erase(line.size() - 2, 1);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f || std::fputs(line.c_str(), f) < 0) {
        const int err = errno;
        if (f) std::fclose(f);
        msg_show(ctx, msg_text_of("Could not append to (%s) (%s) \n", {msg_arg_inside(path), msg_arg_inside(std::strerror(err))},
                                  false));
        return 0;
    }
    std::fclose(f);
    return spell_show(ctx);
}

int r_spell_back(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    return spell_show(ctx);
}

int r_spell_edit(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    line_file f(user_file_path(work_dir(ctx), k_spell_user_words));
    if (f) {
        const bool old = ini_true(ctx.ini, setting::old_spell_save);
        std::string text, line;
        int on_line = 0;
        while (f.next(line)) {
            for (const std::string& w : spell_split(line, k_edit_seps)) {
                if (!old) {
                    text += w + "\n";
                    continue;
                }
                text += w;
                text += ++on_line == k_spell_old_per_line ? "\n" : " ";
                if (on_line == k_spell_old_per_line) on_line = 0;
            }
        }
        if (old && on_line) text.back() = '\n';
        ctx.tpl.var_set("spelledit", html_escape(text));
    }
    carry_items(ctx);
    page_render(ctx, "sp_edit");
    return 1;
}

int r_spell_save(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    std::vector<std::string> words = spell_split(form_find(ctx, "spelledit"), k_save_seps);
    if (!ini_true(ctx.ini, setting::old_spell_save)) {
        for (const std::string& w : words) debug_log(ctx, "user dictionary word (%s)\n", w.c_str());
        std::sort(words.begin(), words.end());
    }
    std::string text;
    for (const std::string& w : words) text += w + "\n";
    const std::string path = user_file_path(work_dir(ctx), k_spell_user_words);
    if (!replace_file(path, path + "." + std::to_string(::getpid()) + ".tmp", text)) {
        msg_show(ctx, msg_text_of("Cannot write (%s) (%s) \n", {msg_arg_inside(path), msg_arg_inside(std::strerror(errno))},
                                  false));
        return 0;
    }
    return spell_show(ctx);
}

int r_spell_done(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    const bool html = html_mode(ctx);
    std::optional<spell_state> st = read_state(ctx, html);
    if (!st) return 0;
    compose_pick_lists(ctx);
    ctx.tpl.var_set("h_subject", html_escape(hdr_decode(st->subject)));
    ctx.tpl.var_set("h_from", html_escape(hdr_decode(st->to)));
    ctx.tpl.var_set("a_from", html_escape(addr_list_clean(st->to)));
    ctx.tpl.var_set("h_cc", html_escape(st->cc));
    ctx.tpl.var_set("h_bcc", html_escape(st->bcc));
    ctx.tpl.var_set("reply", html_escape(st->reply));
    ctx.tpl.var_set("prev_attach", html_escape(st->attach[0]));
    for (std::size_t i = 1; i < k_spell_attach_slots; ++i)
        ctx.tpl.var_set("prev_attach" + std::to_string(i + 1), html_escape(st->attach[i]));
    pick_pgpto(ctx, st->pgpto);
    if (ctx.page.wml) ctx.tpl.var_set_request("typed_message", st->message);
    item_edit_again_set(ctx, std::move(st->message));
    ctx.tpl.var_set("q_body", "true");
    // The forward page shows the saved form rather than the forwarded message's own values.
    ctx.tpl.var_set("spelled", "1");
    if (!form_find(ctx, "fwdedit_attachments").empty()) ctx.tpl.var_set("fwdedit_attachments", "checked");
    compose_show(ctx, form_find(ctx, "fwdedit").empty() ? "send" : "fwdedit");
    if (!html) {
        const std::string dir = work_dir(ctx);
        ::unlink(user_file_path(dir, k_spell_dat).c_str());
        ::unlink(user_file_path(dir, k_spell_msg).c_str());
    }
    return 1;
}

void spell_test(request_context&) {
    dictionary d;
    const msg_text e = dict_load(d, "words.dat", "");
    if (!e.empty()) {
        std::cout << e.render() << std::flush;
        return;
    }
    dict_test(d, std::cin, std::cout);
}
