#include "web/folders/folder_commands.h"

#include "lib/lang.h"
#include "lib/strings.h"
#include "web/page/escape.h"
#include "lib/report.h"
#include "mail/message/addr.h"
#include "mail/session/mail_session.h"
#include "mail/pop3/pop3.h"
#include "lib/decimal.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::optional<std::string> req(fld_cmd_env& env, std::string_view name) { return env.ms->rq().item(name); }

// A missing item reads as 0, which is also a real folder number. Where absence matters, as with
// fld, callers test req first.
int req_int(fld_cmd_env& env, std::string_view name) {
    std::optional<std::string> v = req(env, name);
    return v ? dec_int_wrapped(*v) : 0;
}

int& cur_fld(fld_cmd_env& env) { return *env.fld; }

bool session(fld_cmd_env& env) { return !env.session_ok || env.session_ok(); }

int show_list(fld_cmd_env& env) { return env.do_list ? env.do_list() : 1; }

void page(fld_cmd_env& env, const char* name) {
    if (env.page) env.page(name);
}

// A frame page needs both a non-empty newframe item and a user who works in frames; an empty item
// counts as not asked for.
bool frame_wanted(fld_cmd_env& env) {
    std::optional<std::string> nf = req(env, "newframe");
    return nf && !nf->empty() && env.frames;
}

// A POP3 server removes messages marked for deletion only when the session ends with QUIT, so this
// belongs after the pop_delete calls of a command.
void close_pop(fld_cmd_env& env) {
    if (env.pop_close)
        env.pop_close();
    else
        pop_quit(*env.ms, 0);
}

// The folder of an item command: the request item fld, else the current
// folder; it becomes the current folder and is loaded.
bool cmd_folder(fld_cmd_env& env, int& folder) {
    if (req(env, "fld")) cur_fld(env) = req_int(env, "fld");
    folder = cur_fld(env);
    return fld_readxov(*env.ms, folder, false) == 1;
}

// The server copy of a folder-0 message goes before the local delete;
// positions shift with every delete, so each is found by its id.
void pop_delete(mail_session& ms, int folder, int item, bool log = false) {
    if (folder != 0) return;
    int pos = fld_find_id(ms, item);
    // An id that is not in the index is passed over without an error, and the caller goes on to
    // its local delete.
    if (pos < 0) return;
    if (log) report_debugf("POP Delete %d\n", pos);
    fld_pop_delete(ms, pos);
}

// The items ticked on the list page; none leaves "No items selected" for
// the user and gives an empty list.
std::vector<int> selected_items(fld_cmd_env& env) {
    if (get_selected_items(*env.ms) == 0) {
        fld_pending(*env.ms, lang_get("No items selected\n"));
        return {};
    }
    return fld_selection(*env.ms);
}

// A text of the default set with its first "%s" (or "%d") filled in.
std::string fill_first(std::string text, std::string_view mark, std::string_view value) {
    if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    return text;
}

// The next page's word on what a command did (the request's one info text).
void tell(fld_cmd_env& env, const std::string& text) { env.ms->rq().info(text); }

// "Moved 2 messages to Work." with the folder's name escaped for the page.
void tell_moved(fld_cmd_env& env, int count, int dst) {
    if (count <= 0) return;
    const std::string name = env.ms->rq().html_escape(fld_name(*env.ms, dst).value_or(std::to_string(dst)));
    const std::string text = count == 1 ? lang_get("Moved 1 message to %s.")
                                        : fill_first(lang_get("Moved %d messages to %s."), "%d", std::to_string(count));
    tell(env, fill_first(text, "%s", name));
}

void tell_deleted(fld_cmd_env& env, int count) {
    if (count <= 0) return;
    tell(env, count == 1 ? lang_get("Deleted 1 message.")
                         : fill_first(lang_get("Deleted %d messages."), "%d", std::to_string(count)));
}

// Wraps the single id in a one-element array so that one message takes the same path as a whole
// selection.
void to_trash(mail_session& ms, int folder, int item) {
    int one[] = {item};
    fld_items_to_trash(ms, folder, one);
}

}  // namespace

// The position must be valid: it goes straight to fld_rec_at, so callers check the result of
// fld_find_id first.
std::optional<std::string> reject_entry(mail_session& ms, int pos) {
    const index_rec& r = fld_rec_at(ms, pos);
    // Only the first non-empty header counts. If no address can be taken from it, the result is
    // none, and the later headers are not tried.
    const std::string* from = !r[fi_sender].empty()     ? &r[fi_sender]
                              : !r[fi_reply_to].empty() ? &r[fi_reply_to]
                              : !r[fi_from].empty()     ? &r[fi_from]
                                                        : nullptr;
    if (!from) return std::nullopt;
    std::optional<std::string> bare = addr_extract(std::string_view(*from));
    if (!bare || bare->empty()) return std::nullopt;
    // A message's address must never widen into a pattern of the list.
    if (bare->find_first_of(", \t") != std::string::npos || (*bare)[0] == '!') return std::nullopt;
    std::string out;
    for (char c : *bare) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

int fcmd_list(fld_cmd_env& env, int) {
    if (req(env, "fld")) cur_fld(env) = req_int(env, "fld");
    if (frame_wanted(env)) {
        page(env, "frame");
        return 1;
    }
    return show_list(env);
}

// The held folder is set whatever the request's fld item says, and it stays the current folder for
// later commands.
int fcmd_list_held(fld_cmd_env& env, int) {
    cur_fld(env) = fld_held;
    return show_list(env);
}

namespace {
// A negative number means that no such folder exists: the error names the configured folder, and
// the user gets the list of folder 0 instead. The name serves only that message.
int list_special(fld_cmd_env& env, int folder, const std::string& setting_name) {
    if (folder >= 0) {
        cur_fld(env) = folder;
    } else {
        cur_fld(env) = 0;
        report_errorf(lang_get("Folder %s does not exist\n").c_str(), setting_name.c_str());
    }
    return show_list(env);
}
}  // namespace

// Without loaded settings the folder number is -1, which leads to the error path of list_special.
int fcmd_list_copy(fld_cmd_env& env, int) {
    const user_settings* u = env.ms->user;
    return list_special(env, u ? u->folders.copies : -1, env.copy_name);
}

int fcmd_list_waste(fld_cmd_env& env, int) {
    const user_settings* u = env.ms->user;
    return list_special(env, u ? u->folders.trash : -1, env.waste_name);
}

// The new-mail flags are set before the page is chosen, so they hold for the frame page as well as
// for the plain list.
int fcmd_stub(fld_cmd_env& env, int) {
    if (env.new_mail_flags) env.new_mail_flags(true, true);
    cur_fld(env) = 0;
    if (frame_wanted(env)) {
        page(env, "frame");
        return 1;
    }
    return show_list(env);
}

int fcmd_list_new(fld_cmd_env& env, int) {
    cur_fld(env) = 0;
    if (env.new_mail_flags) env.new_mail_flags(false, true);
    return show_list(env);
}

int fcmd_fld_switch(fld_cmd_env& env, int) {
    cur_fld(env) = req_int(env, "dstfld");
    return show_list(env);
}

// Create, rename and delete end here too, so their result on success is this function's result and
// the user sees the changed folders.
int fcmd_fld_manage(fld_cmd_env& env, int) {
    if (!session(env)) return 0;
    page(env, frame_wanted(env) ? "frame" : "folders");
    return 1;
}

// The line of what was done: the translated text with the name of folder n, escaped.
static void done(fld_cmd_env& env, const char* text, int n) {
    if (!env.info || n < 0) return;
    const std::optional<std::string> name = fld_name(*env.ms, n);
    if (name) env.info(format_string(lang_get(text).c_str(), html_escape(*name).c_str()));
}

int fcmd_fld_create(fld_cmd_env& env, int) {
    report_debug("creating folder\n");
    if (!session(env)) return 0;
    std::string name = req(env, "newname").value_or("");
    const int slot = fld_create_named(*env.ms, name, env.fld_maxlength);
    if (slot < 0) return 0;
    done(env, "Folder %s created.", slot);
    return fcmd_fld_manage(env, 0);
}

// The slot number is part of the submit button's name: fld_rename5 gives n = 5, and the new name
// is then read from f_name5. tpl_render_folders writes both inputs, so the names must stay in
// step.
int fcmd_fld_rename(fld_cmd_env& env, int) {
    std::optional<std::pair<std::string, std::string>> f =
        env.form_prefix ? env.form_prefix("fld_rename") : std::nullopt;
    if (!f) {
        report_error("No fld_renamexxx variable found");
        return 0;
    }
    int n = dec_int_wrapped(std::string_view(f->first).substr(std::string_view("fld_rename").size()));
    std::string newname = req(env, "f_name" + std::to_string(n)).value_or("");
    if (!fld_rename_slot(*env.ms, n, newname)) return 0;
    if (env.user_write) env.user_write();
    return fcmd_fld_manage(env, 0);
}

int fcmd_fld_delete(fld_cmd_env& env, int) {
    int n = req_int(env, "dstfld");
    const int before = cur_fld(env);
    cur_fld(env) = n;
    const std::optional<std::string> gone = fld_name(*env.ms, n);
    int r = fld_delete_slot(*env.ms, n, env.fixed_folders);
    if (r < 0) return 1;  // an unnamed slot: nothing to show
    if (r == 0) return 0;
    // The deleted slot is no folder to stand in: the user stays where they
    // were, or goes to the inbox when that was the deleted folder.
    cur_fld(env) = before == n ? 0 : before;
    if (env.user_write) env.user_write();
    if (env.info && gone) env.info(format_string(lang_get("Folder %s deleted.").c_str(), html_escape(*gone).c_str()));
    return fcmd_fld_manage(env, 0);
}

// The id comes from the button's name, so item_del_17 deletes message 17. The result is 1 whatever
// the list page answers, because the delete has already been done.
int fcmd_item_del_button(fld_cmd_env& env, int) {
    std::optional<std::pair<std::string, std::string>> f =
        env.form_prefix ? env.form_prefix("item_del_") : std::nullopt;
    if (!f) return 0;
    int item = dec_int_wrapped(std::string_view(f->first).substr(std::string_view("item_del_").size()));
    int folder = 0;
    if (!cmd_folder(env, folder)) return 0;
    report_debugf("del item %d\n", item);
    // The order matters: the trash copy needs the message still in place, and pop_delete looks the
    // id up in the index, which the local delete changes.
    to_trash(*env.ms, folder, item);
    pop_delete(*env.ms, folder, item);
    fld_item_del(*env.ms, folder, item);
    fcmd_list(env, 0);
    return 1;
}

int fcmd_delitem(fld_cmd_env& env, int next) {
    if (!session(env)) return 0;
    int folder = 0;
    if (!cmd_folder(env, folder)) return 0;
    int item = req_int(env, "item");
    int pos = fld_find_id(*env.ms, item);
    to_trash(*env.ms, folder, item);
    pop_delete(*env.ms, folder, item);
    if (fld_item_del(*env.ms, folder, item)) tell_deleted(env, 1);
    close_pop(env);
    if (next && env.f_nitem) return env.f_nitem(pos);
    return fcmd_list(env, 0);
}

namespace {

// The confirmation page's list of the messages to reject ("100,101"),
// posted back by its button.
constexpr std::string_view rejsel_items_item = "rejsel_items";

// The ids of a posted confirmation that are still in the folder, each once,
// at most as many as one selection takes.
std::vector<int> confirmed_items(fld_cmd_env& env, std::string_view list) {
    std::vector<int> ids;
    while (!list.empty() && static_cast<int>(ids.size()) < fld_selection_max) {
        const std::size_t comma = list.find(',');
        const std::string_view one = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (one.empty() || one.find_first_not_of("0123456789") != std::string_view::npos) continue;
        const int id = dec_int_wrapped(std::string(one));
        if (fld_find_id(*env.ms, id) >= 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// A reject-list entry as the user reads it: the escapes that make it
// match only itself taken off.
std::string entry_shown(std::string_view entry) {
    std::string out;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '\\' && i + 1 < entry.size()) ++i;
        out += entry[i];
    }
    return out;
}

// Rejecting the ticked messages' senders asks first: the page "rejsel"
// names the senders ("rej_senders", "" when none has a usable address)
// and the number of messages ("rej_count"), and its button posts the
// ids back ("rej_items"). Nothing is changed yet.
int ask_reject(fld_cmd_env& env, int folder, const std::vector<int>& sel) {
    std::vector<std::string> who;
    std::string items;
    for (int id : sel) {
        if (!items.empty()) items += ',';
        items += std::to_string(id);
        const int pos = fld_find_id(*env.ms, id);
        std::optional<std::string> addr = pos >= 0 ? reject_entry(*env.ms, pos) : std::nullopt;
        if (addr && std::find(who.begin(), who.end(), *addr) == who.end()) who.push_back(*addr);
    }
    std::string names;
    for (const std::string& a : who) {
        if (!names.empty()) names += ", ";
        names += entry_shown(a);
    }
    mail_request& rq = env.ms->rq();
    rq.set_var("rej_senders", rq.html_escape(names));
    rq.set_var("rej_count", std::to_string(sel.size()));
    rq.set_var("rej_items", items);
    rq.set_var("fld", std::to_string(folder));
    page(env, "rejsel");
    return 1;
}

}  // namespace

int fcmd_delsel(fld_cmd_env& env, int reject) {
    if (!session(env)) return 0;
    if (!req(env, "fld")) {
        fld_pending(*env.ms, lang_get("Folder not specified"));
        return 0;
    }
    int folder = req_int(env, "fld");
    cur_fld(env) = folder;
    if (!fld_readxov(*env.ms, folder, false)) {
        fld_pending(*env.ms, lang_get("Folder read failed"));
        return 0;
    }
    const std::optional<std::string> confirmed = reject ? req(env, rejsel_items_item) : std::nullopt;
    std::vector<int> sel;
    if (confirmed) {
        sel = confirmed_items(env, *confirmed);
        if (sel.empty()) {
            fld_pending(*env.ms, lang_get("No items selected\n"));
            return 0;
        }
        fld_selection(*env.ms) = sel;
    } else {
        sel = selected_items(env);
    }
    if (sel.empty()) return 0;
    if (reject && !confirmed) return ask_reject(env, folder, sel);
    int count = static_cast<int>(sel.size());
    std::vector<std::string> refused;
    for (int k = 0; k < count; ++k) {
        report_debugf("del selection %d/%d %d\n", k, count, sel[static_cast<std::size_t>(k)]);
        if (!reject) continue;
        int pos = fld_find_id(*env.ms, sel[static_cast<std::size_t>(k)]);
        std::optional<std::string> addr = pos >= 0 ? reject_entry(*env.ms, pos) : std::nullopt;
        if (!addr) {
            report_debug("r_reject: no sender");
            continue;
        }
        if (env.reject_add && env.reject_add(*addr)) fld_settings_changed(*env.ms);
        refused.push_back(*addr);
    }
    // One trash copy, one server pass and one rewrite for the whole selection.
    fld_items_to_trash(*env.ms, folder, sel);
    for (int item : sel) pop_delete(*env.ms, folder, item, true);
    tell_deleted(env, fld_items_del(*env.ms, folder, sel));
    if (!refused.empty()) {
        std::string who;
        for (const std::string& a : refused) {
            if (!who.empty()) who += ", ";
            who += a;
        }
        tell(env, fill_first(lang_get("Mail from %s is refused from now on; the selected messages were deleted."), "%s",
                             env.ms->rq().html_escape(who)));
    }
    close_pop(env);
    fcmd_list(env, 0);
    return 1;
}

int fcmd_movesel(fld_cmd_env& env, int) {
    if (!session(env)) return 0;
    int folder = 0;
    if (!cmd_folder(env, folder)) return 0;
    int dst = req_int(env, "dstfld");
    if (dst == folder) {
        fld_pending(*env.ms, lang_get("Source=Destination  Select a different destination folder"));
        return 0;
    }
    std::vector<int> sel = selected_items(env);
    if (sel.empty()) return 0;
    int count = static_cast<int>(sel.size());
    for (int k = 0; k < count; ++k)
        report_debugf("move selection %d/%d %d to folder %d\n", k, count, sel[static_cast<std::size_t>(k)], dst);
    tell_moved(env, fld_items_move(*env.ms, folder, sel, dst), dst);
    close_pop(env);
    fcmd_list(env, 0);
    fld_settings_changed(*env.ms);
    return 1;
}

int fld_item_move(fld_cmd_env& env, int& dst) {
    if (!session(env)) return 0;
    int folder = 0;
    if (!cmd_folder(env, folder)) return 0;
    dst = req_int(env, "dstfld");
    int moved = 0;
    const int r = fld_item_move_to(*env.ms, folder, req_int(env, "item"), dst, &moved);
    tell_moved(env, moved, dst);
    return r;
}

int fcmd_moveto(fld_cmd_env& env, int next) {
    // The position is looked up before the move takes the message out of the folder. fld_item_move
    // then loads the folder again for itself, because it is also callable on its own.
    int pos = -1;
    if (next && session(env)) {
        int folder = 0;
        if (cmd_folder(env, folder)) pos = fld_find_id(*env.ms, req_int(env, "item"));
    }
    int dst = 0;
    if (!fld_item_move(env, dst)) return 0;
    close_pop(env);
    if (next && env.f_nitem) return env.f_nitem(pos);
    return fcmd_list(env, 0);
}

// The source folder keeps its messages, so unlike fcmd_movesel this does not end the POP3
// connection.
int fcmd_copysel(fld_cmd_env& env, int) {
    if (!session(env)) return 0;
    int folder = 0;
    if (!cmd_folder(env, folder)) return 0;
    int dst = req_int(env, "dstfld");
    std::vector<int> sel = selected_items(env);
    if (sel.empty()) return 0;
    int count = static_cast<int>(sel.size());
    for (int k = 0; k < count; ++k) report_debugf("copy selection %d/%d %d\n", k, count, sel[static_cast<std::size_t>(k)]);
    fld_items_copy(*env.ms, folder, sel, dst);
    fcmd_list(env, 0);
    fld_settings_changed(*env.ms);
    return 1;
}

int fcmd_reject(fld_cmd_env& env, int) {
    if (!session(env)) return 0;
    if (req(env, "fld")) cur_fld(env) = req_int(env, "fld");
    int folder = cur_fld(env);
    if (!fld_readxov(*env.ms, folder, true)) return 0;
    int item = req_int(env, "item");
    int pos = fld_find_id(*env.ms, item);
    if (pos < 0) {
        report_debug("Cant find reject item");
        return 0;
    }
    std::optional<std::string> addr = reject_entry(*env.ms, pos);
    if (!addr) {
        report_debug("r_reject: no sender");
        return 0;
    }
    if (env.reject_push) env.reject_push(*addr);
    pop_delete(*env.ms, folder, item);
    fld_item_del(*env.ms, folder, item);
    tell(env, fill_first(lang_get("Mail from %s is refused from now on; the message was deleted."), "%s",
                         env.ms->rq().html_escape(*addr)));
    close_pop(env);
    fld_settings_changed(*env.ms);
    if (env.user_write) env.user_write();
    return env.f_nitem ? env.f_nitem(pos) : 1;
}
