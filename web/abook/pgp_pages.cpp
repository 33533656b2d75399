// The PGP key pages: the pass-phrase form of a message's PGP section, key
// generation, the key list with its export and delete buttons, and adding
// the keys found in a message. Every operation goes through the PGP engine
// interface; each page ends in its failure message when the engine fails.
#include "web/abook/abook_handlers.h"

#include "lib/strings.h"
#include "mail/store/folder_index.h"
#include "mail/message/mail_format.h"
#include "mail/pgp/pgp_engine.h"
#include "mail/core/user_settings.h"
#include "web/abook/abook_request.h"
#include "web/abook/pick_lists.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/user_context.h"
#include "web/user/user_dir.h"
#include "web/user/user_glue.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// Bytes of the key list rows, and characters of a key's user id from the form.
constexpr std::size_t k_keylist_rows_max = 20000 - 1;
constexpr std::size_t k_key_uid_max = 511;
constexpr std::size_t k_key_user_id_max = 511;
constexpr std::string_view k_pgp_dir = "pgp";
constexpr std::string_view k_pgp_sig = "pgp.sig";

std::string user_directory(request_context& ctx) { return user_store_dir(users_of(ctx)); }
std::string key_dir(request_context& ctx) { return user_file_path(user_directory(ctx), k_pgp_dir); }
// The file that r_keysig and r_keymake extract the user's public key into.
std::string sig_path(request_context& ctx) { return user_file_path(user_directory(ctx), k_pgp_sig); }

// A form item wins over a query item of the same name, so the pages work from a link as well as
// from a form.
const std::string* item_of(request_context& ctx, std::string_view name) {
    if (const std::string* v = nform_find(ctx, name)) return v;
    return nquery_find(ctx, name);
}

// Reads the leading digits: "12abc" gives 12. A missing item and one without digits both give 0,
// so a caller that must tell them apart asks item_of first.
long number_of(request_context& ctx, std::string_view name) {
    const std::string* v = item_of(ctx, name);
    return v ? std::strtol(v->c_str(), nullptr, 10) : 0;
}

// "fld" sets the current folder.
void folder_from_request(request_context& ctx) {
    // Without the item the current folder stays; the test is needed because number_of would answer
    // 0 and move the user to folder 0.
    if (item_of(ctx, "fld")) abook_user(ctx).fld = static_cast<int>(number_of(ctx, "fld"));
}

// The first form item named prefix and a number: the number, and the user id of "cmd_keyuid_<n>".
bool numbered_key(request_context& ctx, std::string_view prefix, long& n, std::string& user_id) {
    std::string name, value;
    // A browser sends the name of the submit button that was pressed and not of the others, so the
    // first match is the user's choice. "cmd_keydel_3" with the prefix "cmd_keydel_" gives n = 3,
    // and the user id then comes from "cmd_keyuid_3", the hidden field that f_keylist put in the
    // same row.
    for (std::size_t i = 0; form_item_at(ctx, i, name, value); ++i) {
        if (!name.starts_with(prefix)) continue;
        n = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        const std::string* uid = nform_find(ctx, "cmd_keyuid_" + std::to_string(n));
        // Cleared first, so that a row without its hidden field does not leave the caller's old
        // text in place.
        user_id.clear();
        if (uid) strncpy0(user_id, *uid, k_key_uid_max);
        return true;
    }
    return false;
}

// fmt must hold exactly one %s, which takes the engine's message.
void engine_failure(request_context& ctx, const char* fmt, const pgp_outcome& o) {
    f_error_esc(ctx, fmt, o.message);
}

}  // namespace

int f_item_pgp(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    // The value goes through a number and back, so the template gets digits and not the raw text
    // of the request.
    ctx.tpl.var_set("item", std::to_string(number_of(ctx, "item")));
    folder_from_request(ctx);
    ctx.tpl.var_set("sec", std::to_string(number_of(ctx, "sec")));
    page_render(ctx, "keyread");
    return 1;
}

int f_keymake(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    page_render(ctx, "keymake");
    return 1;
}

// Also the last step of r_keysig, r_keydel and r_keyadd, which show the list again after their
// change and do not look at its result. Called that way it runs the session check a second time.
int f_keylist(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    pgp_keylist keys;
    if (!pgp_keylist_read(key_dir(ctx), keys).ok) {
        f_error_text(ctx, "Could not get list from pgp\n");
        return 0;
    }
    std::string rows;
    for (int i = 0; i < pgp_keylist_count(keys); ++i) {
        const std::string uid = pgp_keylist_field(keys, i, k_pgp_field_user_id);
        const std::string key = pgp_keylist_field(keys, i, k_pgp_field_key);
        // The key's position in this listing ties the row together: both buttons and the hidden
        // user id carry it in their names, and numbered_key matches them again when the form comes
        // back.
        const std::string n = std::to_string(i);
        std::string row = "<tr><td>" + html_escape(pgp_keylist_field(keys, i, 0)) + " " +
                          html_escape(pgp_keylist_field(keys, i, 1)) + "</td><td>" +
                          html_escape(pgp_keylist_field(keys, i, 2)) + "</td><td>" + html_escape(key) + "</td>";
        // Done for every key, also for one whose row does not fit below, so the ring file that
        // pick_pgpto reads can offer keys the page does not show.
        ring_add(ctx, uid, key);
        // Escaped because a user id usually holds an address in angle brackets, and quotes in it
        // would end the attribute.
        row += "<td><input type=hidden name=\"cmd_keyuid_" + n + "\" value=\"" + html_escape(uid) +
               "\"> <input type=submit name=\"cmd_keysig_" + n +
               "\" value=\"Use in Sig\"></td><td><input type=submit name=\"cmd_keydel_" + n +
               "\" value=\"Delete\"></td></tr>\n";
        // A row goes in whole or not at all. The loop goes on after one that is too long, so a
        // shorter later row can still appear, and it keeps its own number.
        if (rows.size() + row.size() <= k_keylist_rows_max) rows += row;
    }
    ctx.tpl.var_set("keylist", rows);
    page_render(ctx, "keylist");
    ring_write(ctx);
    return 1;
}

// Does nothing and answers 0.
int r_keylist(request_context&, int) { return 0; }

int r_keysig(request_context& ctx, int) {
    long n = 0;
    std::string uid;
    // The button is looked for before the session check, so a request without one ends here with
    // no session work done.
    if (!numbered_key(ctx, "cmd_keysig_", n, uid)) return 0;
    if (!session_check(ctx)) return 0;
    user_settings& s = abook_user(ctx);
    strncpy0(s.dflt_key, uid, k_dflt_key_max);
    const pgp_outcome o = pgp_key_extract(key_dir(ctx), uid, sig_path(ctx));
    // A failed extract returns before the settings are marked and written.
    if (!o.ok) {
        engine_failure(ctx, "Unable to extract key %s\n", o);
        return 1;
    }
    // The settings are saved after this even when the list cannot be read.
    f_keylist(ctx, 0);
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
    user_write(ctx);
    return 1;
}

int r_keydel(request_context& ctx, int) {
    long n = 0;
    std::string uid;
    if (!numbered_key(ctx, "cmd_keydel_", n, uid)) return 0;
    if (!session_check(ctx)) return 0;
    const pgp_outcome o = pgp_key_delete(key_dir(ctx), uid);
    if (!o.ok) {
        engine_failure(ctx, "Unable to delete key %s\n", o);
        return 1;
    }
    // Builds the page from the ring as it is after the deletion, so the row numbers fit the keys
    // that are left.
    f_keylist(ctx, 0);
    return 1;
}

int r_keymake(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    const std::string* email = item_of(ctx, "key_email");
    const std::optional<std::string> address = addr_if_at(email ? *email : "");
    if (!address) {
        f_error_text(ctx, "EMAIL address must be defined\n");
        return 0;
    }
    const std::string* name = item_of(ctx, "key_name");
    std::string user_id;
    strncpy0(user_id, (name ? *name : "") + " <" + *address + ">", k_key_user_id_max);
    if (!name || name->empty()) {
        f_error_text(ctx, translate(ctx, "W3: Your full name must be specified\n"));
        return 0;
    }
    const std::string dir = key_dir(ctx);
    if (!dir.empty()) ::mkdir(dir.c_str(), 0700);
    const std::string* type = item_of(ctx, "key_type");
    const std::string* pass = item_of(ctx, "key_pass");
    const pgp_outcome made = pgp_key_generate(dir, type ? *type : "", number_of(ctx, "key_size"), user_id,
                                              number_of(ctx, "key_life"), pass ? *pass : "");
    if (!made.ok) {
        // The line break is the page's own markup; only the engine's text is escaped.
        f_error_text(ctx, format_string(translate(ctx, "W4: PGP key creation failed %s %s\n").c_str(),
                                        ctx.page.line_break.c_str(), html_escape(made.message).c_str()));
        return 0;
    }
    user_settings& s = abook_user(ctx);
    strncpy0(s.dflt_key, user_id, k_dflt_key_max);
    const pgp_outcome o = pgp_key_extract(dir, user_id, sig_path(ctx));
    if (!o.ok) {
        f_error_esc(ctx, translate(ctx, "W5: Unable to extract new key %s\n").c_str(), o.message);
        return 1;
    }
    ctx.tpl.var_set("msg", translate(ctx, "Key generated successfully"));
    page_render(ctx, "ok");
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
    user_write(ctx);
    return 1;
}

int r_keyadd(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    debug_log(ctx, "r_keyadd being called\n");
    // Has to come before fld is read, so that a folder named in the request is the one whose
    // message is used.
    folder_from_request(ctx);
    const int folder = abook_user(ctx).fld;
    debug_log(ctx, "r_keyadd reading folder %d\n", folder);
    mail_session& ms = mail_of(ctx);
    // The folder is loaded into the mail session first, because item_path looks the message up in
    // that same session.
    if (!fld_readxov(ms, folder, true)) return 0;
    const long item = number_of(ctx, "item");
    debug_log(ctx, "r_keyadd find form item %ld\n", item);
    const std::string path = item_path(ms, folder, static_cast<int>(item));
    debug_log(ctx, "r_keyadd call addkeys (%s) \n", path.c_str());
    // The engine gets the path of the stored message itself and finds the keys in it.
    const pgp_outcome o = pgp_key_add(key_dir(ctx), path);
    if (!o.ok) {
        engine_failure(ctx, "PGP addkeys failed %s\n", o);
        return 0;
    }
    f_keylist(ctx, 0);
    return 1;
}
