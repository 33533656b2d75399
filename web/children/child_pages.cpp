// The parent's child-account commands and the child page.
#include "web/children/child_handlers.h"

#include "lib/checks.h"
#include "lib/msg_text.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/message/addr.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/session/mail_session.h"
#include "mail/store/msgbuf.h"
#include "mail/newmail/newmail.h"
#include "mail/pop3/pop3.h"
#include "mail/smtp/resend.h"
#include "mail/core/user_settings.h"
#include "web/abook/pick_lists.h"
#include "web/children/child_file.h"
#include "web/core/config.h"
#include "web/core/log.h"
#include "web/core/msg_show.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/folders/folder_commands.h"
#include "web/page/escape.h"
#include "web/rules/rules_handlers.h"
#include "web/session/session.h"
#include "web/user/sender.h"
#include "web/user/user_context.h"
#include "web/user/user_dat.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"
#include "web/user/user_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The value of the child flag in a message's `tqflags:` word.
constexpr int k_child_flag_bit = 1;

const std::string* item_of(request_context& ctx, std::string_view name) {
    if (const std::string* v = nform_find(ctx, name)) return v;
    return nquery_find(ctx, name);
}

void show(request_context& ctx, std::string key, std::vector<msg_text::arg> args = {}, bool translated = true) {
    msg_show(ctx, msg_text_of(std::move(key), std::move(args), translated));
}

std::string own_address(request_context& ctx) { return child_bare(user_from_address(ctx)); }

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The child's settings file, found as a store made for the child's login finds it.
struct child_files {
    std::string login;  // the child's bare address
    std::string dir, dat, tmp;
};

// The child's files; none for a name the login refuses or a directory that is this user's own or cannot
// be built (the parent's own write would undo the change).
std::optional<child_files> find_child_files(request_context& ctx, const std::string& bare) {
    if (bare.empty() || !login_name_acceptable(ctx, bare)) return std::nullopt;
    const user_store other = user_store_other(ctx, bare);
    child_files f;
    f.login = bare;
    f.dir = user_store_dir(other);
    if (f.dir.empty() || f.dir == user_store_dir(users_of(ctx))) return std::nullopt;
    f.dat = user_file_path(f.dir, "user.dat");
    f.tmp = user_file_path(f.dir, "user_" + std::to_string(ctx.env.pid) + ".tmp");
    return f;
}

// The same, with "Invalid child" shown when there are none.
std::optional<child_files> child_files_of(request_context& ctx, const std::string& bare) {
    auto f = find_child_files(ctx, bare);
    if (!f) show(ctx, "Invalid child", {}, false);
    return f;
}

// The child's lines as its reader takes them; none when the file cannot be read.
std::optional<child_file_view> child_view(const child_files& f) {
    const auto lines = user_dat_read(f.dat);
    if (!lines) return std::nullopt;
    return child_file_parse(*lines);
}

// The second lock around a change of the child's file. false (the user told) when the change may not run.
bool child_lock(request_context& ctx, user_lock_other& lock, const child_files& f) {
    if (ini_true(ctx.ini, setting::no_rename)) {
        // That layout keeps the settings in numbered files a line-by-line change cannot follow.
        show(ctx, "Save failed");
        return false;
    }
    if (lock.take(user_lock_settings_of(ctx.ini), f.dir, ctx.env.cmd) == user_lock_other::outcome::busy) {
        show(ctx, "Server busy, please try again.");
        return false;
    }
    return true;
}

bool in_children(const user_settings& s, const std::string& bare) {
    for (const std::string& c : s.children)
        if (child_bare(c) == bare) return true;
    return false;
}

// The check on the child's file alone: it records this user (own address) as its parent.
bool recorded_parent(request_context& ctx, const child_files& f, const std::string& own) {
    const auto v = child_view(f);
    if (!v) {
        debug_log(ctx, "Can't open child's user.dat %s: %s", f.dat.c_str(), std::strerror(errno));
        return false;
    }
    if (child_parent_is(*v, own)) return true;
    debug_log(ctx, "We (%s) are not the parent of (%s) their parent is (%s)", line_value_clean(own).c_str(),
              f.login.c_str(), line_value_clean(v->parent.value_or("")).c_str());
    return false;
}

// The child's text completed with the POP host.
std::string completed(request_context& ctx, std::string_view text) {
    return child_complete(text, ini_get(ctx.ini, setting::pophost));
}

// Registers the child when the request carries its POP password and the POP server takes it.
int child_register(request_context& ctx, const std::string& child) {
    const std::string bare = child_bare(child);
    if (bare.empty()) {
        debug_log(ctx, "child empty");
        return 0;
    }
    const std::string* pass = item_of(ctx, "child_pass");
    if (!pass) return 0;
    const auto login = child_pop_login(bare);
    if (!login || !login_name_acceptable(ctx, bare)) return 0;
    mail_session& ms = mail_of(ctx);
    const int ok = pop_open_check(ms, login->first, *pass, login->second);
    pop_quit(ms, 0);
    if (!ok) return 0;
    user_settings& s = *users_of(ctx).s;
    bool known = false;
    for (const std::string& c : s.children)
        if (c == child) known = true;
    if (!known) {
        addr_list_push(s.children, child);
        user_mark_changed(ctx);
        ctx.login.settings_changed = true;
    }
    return 1;
}

// Drops the child from the children list; the first child left (or none) is the one being edited.
void drop_child(user_settings& s, const std::string& bare) {
    for (auto it = s.children.begin(); it != s.children.end();) {
        if (child_bare(*it) == bare || *it == bare)
            it = s.children.erase(it);
        else
            ++it;
    }
    if (s.children.empty())
        s.child_edit.reset();
    else
        s.child_edit = s.children.front();
}

// The non-empty lines of a list field; a line holding several addresses (a phone's one-line field)
// gives each of them.
std::vector<std::string> list_item(request_context& ctx, std::string_view name) {
    std::vector<std::string> lines, out;
    form_lines(ctx, name, lines);
    for (std::string& l : lines) {
        std::string_view t = l;
        while (!t.empty() && (t.back() == '\r' || t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        if (t.empty()) continue;
        if (std::count(t.begin(), t.end(), '@') < 2) {
            out.emplace_back(t);
            continue;
        }
        addr_tokenizer words(t, ", \t", comment_rule::nested);
        while (const auto w = words.next()) out.emplace_back(*w);
    }
    return out;
}

// The save's rewrite of the child's file (release: without the lists and the parent line).
int child_rewrite(request_context& ctx, const child_files& f, const std::vector<std::string>& accept,
                  const std::vector<std::string>& reject, bool release) {
    user_lock_other lock;
    if (!child_lock(ctx, lock, f)) return 0;
    const auto kept = user_dat_copy_without(f.dat, child_owned_keys());
    if (!kept) {
        show(ctx, "Can't open user.dat for child - they should login first");
        return 0;
    }
    std::string text = *kept;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += user_dat_appendix(child_save_lines(accept, reject, user_from_address(ctx), release));
    if (!user_dat_replace(f.dat, f.tmp, text)) {
        std::remove(f.tmp.c_str());  // the old file stays as it was
        debug_log(ctx, "rename %s as %s failed", f.tmp.c_str(), f.dat.c_str());
        show(ctx, "Save failed");
        return 0;
    }
    return 1;
}

// Appends lines to the child's existing file under its lock; the message of a failure as given.
bool child_append(const child_files& f, const std::vector<kv_line>& lines, int& err) {
    err = 0;
    if (!is_file(f.dat)) {
        err = ENOENT;
        return false;
    }
    if (user_dat_append(f.dat, lines)) return true;
    err = errno ? errno : EIO;
    return false;
}

int child_page(request_context& ctx) {
    user_settings& s = *users_of(ctx).s;
    pick_child_list(ctx, "child_pick", s.children);
    ctx.tpl.var_set_lines("children", s.children);
    ctx.tpl.var_set("child_edit", html_escape(s.child_edit.value_or("")));
    if (!form_find(ctx, "newframe").empty() && s.frames)
        page_render(ctx, "frame");
    else
        page_render(ctx, "child");
    return 1;
}

}  // namespace

int child_parent_check(request_context& ctx, std::string_view child) {
    const std::string bare = child_bare(child);
    if (bare.empty()) {
        debug_log(ctx, "Empty child");
        return 0;
    }
    if (!in_children(*users_of(ctx).s, bare)) {
        debug_log(ctx, "(%s) is not among our registered children", line_value_clean(bare).c_str());
        return 0;
    }
    const auto f = find_child_files(ctx, bare);
    return f && recorded_parent(ctx, *f, own_address(ctx)) ? 1 : 0;
}

int r_child_show(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    debug_log(ctx, "child_show");
    user_settings& s = *users_of(ctx).s;
    const std::string bare = child_bare(s.child_edit.value_or(""));
    if (bare.empty()) {
        // No child yet (the first visit, or the last one released) is no error; a named one without an
        // address is.
        if (!s.child_edit.value_or("").empty()) show(ctx, "Invalid child", {}, false);
        return child_page(ctx);
    }
    const auto f = child_files_of(ctx, bare);
    if (!f) return child_page(ctx);
    const auto v = child_view(*f);
    if (!v) {
        debug_log(ctx, "Can't open child's user.dat %s: %s", f->dat.c_str(), std::strerror(errno));
        show(ctx, "Can't open child's user.dat try again later");
        return child_page(ctx);
    }
    if (!in_children(s, bare) || !child_parent_is(*v, own_address(ctx))) {
        show(ctx, "You are not registered as parent of %s", {msg_arg_outside(bare)});
        return child_page(ctx);
    }
    ctx.tpl.var_set_lines("ch_accept_from", v->accept);
    ctx.tpl.var_set_lines("ch_reject_from", v->reject);
    return child_page(ctx);
}

int r_child_load_save(request_context& ctx, int mode) {
    if (!session_check(ctx)) return 0;
    debug_log(ctx, "load/save child");
    user_settings& s = *users_of(ctx).s;
    const bool release = mode == child_release;
    const bool save = mode == child_save || release;
    if (const std::string* e = item_of(ctx, "child_edit"); e && !e->empty())
        s.child_edit = line_value_clean(completed(ctx, *e));
    const std::string child = s.child_edit.value_or("");
    const int registered = child_register(ctx, child);
    const std::string bare = child_bare(child);
    if (save) {
        if (s.parent && !s.parent->empty()) {
            show(ctx, "Sorry children cant be parents");
            return 0;
        }
        const std::vector<std::string> accept = list_item(ctx, "ch_accept_from");
        const std::vector<std::string> reject = list_item(ctx, "ch_reject_from");
        if (!registered && !child_parent_check(ctx, child)) {
            show(ctx, "Not registered as parent of %s", {msg_arg_outside(child)}, false);
            drop_child(s, bare);
            user_mark_changed(ctx);
            ctx.login.settings_changed = true;
            return 0;
        }
        const auto f = child_files_of(ctx, bare);
        if (!f) return 0;
        if (!child_rewrite(ctx, *f, accept, reject, release)) return 0;
    } else if (registered) {
        const auto f = child_files_of(ctx, bare);
        if (!f) return 0;
        user_lock_other lock;
        if (!child_lock(ctx, lock, *f)) return 0;
        int err = 0;
        if (!child_append(*f, {{std::string(k_child_parent_key), user_from_address(ctx)}}, err)) {
            show(ctx, "Cant append to user.dat for child");
            return 0;
        }
    }
    if (release) drop_child(s, bare);
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
    user_write(ctx);
    return r_child_show(ctx, 0);
}

int r_child_ar(request_context& ctx, int accept) {
    if (!session_check(ctx)) return 0;
    const std::string own = own_address(ctx);
    mail_session& ms = mail_of(ctx);
    user_settings& s = *users_of(ctx).s;
    if (const std::string* v = item_of(ctx, "fld")) s.fld = std::atoi(v->c_str());
    const int folder = s.fld;
    if (!fld_readxov(ms, folder, true)) return 0;
    const std::string* item_text = item_of(ctx, "item");
    const int item = item_text ? std::atoi(item_text->c_str()) : -1;
    int pos = item_text ? fld_find_id(ms, item) : -1;
    if (pos < 0) {
        debug_log(ctx, "Cant find child accept/reject item");
        show(ctx, "Cant find child accept/reject item", {}, false);
        return 0;
    }
    const index_rec& rec = fld_rec_at(ms, pos);
    const std::optional<std::string> sender = reject_entry(ms, pos);
    const std::string to = child_bare(rec[fi_to]);
    std::string child = child_bare(rec[fi_child_to]);
    if (child.empty()) child = child_bare(rec[fi_resent_from]);
    const char* missing = !sender ? "r_child_ar: no sender"
                          : to.empty() ? "r_child_ar: no to"
                          : child.empty() ? "r_child_ar: no resent-from or x-child-to"
                                          : nullptr;
    if (missing) {
        debug_log(ctx, "%s", missing);
        show(ctx, "Invalid format for forwarded child's message");
        return 0;
    }
    if (!login_name_acceptable(ctx, child)) {
        show(ctx, "Invalid child", {}, false);
        return 0;
    }
    if (!child_parent_check(ctx, child)) {
        show(ctx, "You are not recorded as parent of %s", {msg_arg_outside(child)});
        return 0;
    }
    const auto f = child_files_of(ctx, child);
    if (!f) return 0;
    {
        user_lock_other lock;
        if (!child_lock(ctx, lock, *f)) return 0;
        const std::string_view key = accept ? k_child_accept_key : k_child_reject_key;
        int err = 0;
        if (!child_append(*f, {{std::string(key), *sender}}, err)) {
            debug_log(ctx, "r_child_ar: Cant append to child's user.dat %s: %s", f->dat.c_str(), std::strerror(err));
            show(ctx, "Can't append to child's user.dat %s: %s",
                 {msg_arg_outside(f->dat), msg_arg_inside(std::strerror(err))});
            return 0;
        }
    }
    if (accept) {
        if (folder == 0 && fld_rec_at(ms, pos)[fi_flags].find("rbody,") != std::string::npos) {
            int quota_hit = 0;
            const bool fetched = ms.calls.fetch_remote_body ? ms.calls.fetch_remote_body(ms, pos)
                                                            : fetch_remote_body(ms, pos, quota_hit) != 0;
            if (!fetched) {
                // The stub alone would go and the message be deleted: nothing goes.
                show(ctx, "pop read of remote msg failed\n");
                pop_close(ctx);
                return 0;
            }
            fld_write(ms, 0);
            pos = fld_find_id(ms, item);
            if (pos < 0) return 0;
        }
        if (msg_read_file(ms, std::to_string(folder), std::to_string(item)) != 1) {
            debug_log(ctx, "r_child_ar: Cannot get message to forward");
            return 0;
        }
        std::string flags = fld_rec_at(ms, pos)[fi_tqflags];
        flags_num_clear(flags, k_child_flag_bit);
        resend_request rq;
        rq.to = child;
        rq.resent_from = own;
        rq.flags = flags;
        rq.keep_from = false;
        const resend_result r = resend_of(ctx, rq, own);
        for (const msg_text& t : r.notes) msg_show(ctx, t);
        msg_show(ctx, r.message);
        if (!r.sent) return 0;
    }
    // The record's place right before the server's copy goes.
    pos = fld_find_id(ms, item);
    if (pos >= 0) {
        if (folder == 0) {
            const index_rec& r = fld_rec_at(ms, pos);
            pop_delete_item(ms, pop_item_ref{r[fi_remote], r[fi_uidl], r[fi_pophost], r[fi_popuser]});
        }
        fld_item_del(ms, folder, item);
    }
    pop_close(ctx);
    if (ctx.calls.f_nitem) return ctx.calls.f_nitem(ctx, pos);
    return 1;
}
