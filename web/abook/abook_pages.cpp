// The address-book page commands: edit the recent-address list, choose the
// books the compose page offers, edit, create and delete personal books,
// choose group books and the book that takes the addresses of sent mail.
#include "web/abook/abook_handlers.h"

#include "lib/checks.h"
#include "mail/abook/abook.h"
#include "mail/core/user_settings.h"
#include "web/abook/abook_request.h"
#include "web/abook/pick_lists.h"
#include "web/core/config.h"
#include "web/core/msg_show.h"
#include "lib/strings.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/folders/newmail_handlers.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/user_glue.h"

#include <vector>

namespace {

// Looks for the letters anywhere in the value: "on" and "ON" count, "On" does not.
bool box_on(const std::string& v) { return v.find("on") != std::string::npos || v.find("ON") != std::string::npos; }

// Fills the variables of the "pick" template from the user's settings. It has to run before
// page_render, and after any change to the settings that the page should already show.
void pick_vars(request_context& ctx) {
    pick_tolist(ctx);
    pick_toedit(ctx);
    pick_topick(ctx);
}

// With no group books the variable is left as it was, not set to an empty text.
void gaddr_var(request_context& ctx) {
    const user_settings& s = abook_user(ctx);
    if (s.gaddr_books && !s.gaddr_books->empty()) ctx.tpl.var_set_request("gaddr_books", *s.gaddr_books);
}

// Marks the settings as changed but writes nothing. Handlers that want the change on disk within
// the request call user_write after it.
void changed(request_context& ctx) {
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
}

// Gives "" when there is no list or the list has no items, so callers can test the result without
// looking at addr_books first.
std::string first_book(const user_settings& s) {
    const std::vector<std::string> books = abk_list_items(s.addr_books.value_or(""));
    return books.empty() ? std::string() : books.front();
}

// The form's abook_edit through the name check: "" after its message when refused or too long.
std::string edited_book(request_context& ctx, bool long_message) {
    const std::string& raw = form_find(ctx, "abook_edit");
    const book_name b = abook_name_check(raw);
    // long_message picks the wording for a name that is too long: r_pick_set gets the text about
    // the length, the handlers that pass false get the same message as for a refused name.
    if (b.status == book_name_status::refused || (b.status == book_name_status::too_long && !long_message))
        f_error_esc(ctx, translate(ctx, "Invalid address book name %s").c_str(), raw);
    else if (b.status == book_name_status::too_long)
        f_error_esc(ctx, translate(ctx, "Address book name too long %s").c_str(), raw);
    return b.name;
}

// The book list with the book in front: the items before and after it keep their order; the list is cut
// before the first item that would pass 511 characters.
std::string book_to_front(const std::string& list, const std::string& name) {
    const std::vector<std::string> items = abk_list_items(list);
    // A book that is already first returns the list untouched, so the 511 limit is not applied to
    // it.
    if (!items.empty() && items.front() == name) return list;
    std::string out = name;
    for (const std::string& item : items) {
        // Leaves out the book's old place, so that it appears once: "a,b,c" with "c" in front
        // becomes "c,a,b".
        if (item == name) continue;
        // The 1 stands for the comma: with 505 characters so far an item of 5 still fits (511), an
        // item of 6 does not. The loop then ends, so shorter items further on are dropped too.
        if (out.size() + 1 + item.size() > k_addr_books_max) break;
        out += "," + item;
    }
    return out;
}

// The book option list with `selected` marked.
std::string book_options(request_context& ctx, const std::vector<std::string>& books, const std::string& selected) {
    option_list list(k_book_select_max);
    // The opening leaves its option unclosed, which is why the entries below start with
    // "</option>". The last option stays open in the returned text as well.
    list.add(option_opening(ctx));
    for (const std::string& book : books) {
        // Cut first, then escaped: the other way round the cut could fall inside an entity such as
        // &amp; and the limit would count escape characters.
        const std::string shown = html_escape(text_cut(book, k_book_show_max));
        std::string e = book == selected ? "</option>\n<option selected value=\"" : "</option>\n<option value=\"";
        e += shown + "\">" + shown;
        // The first entry that does not fit ends the list; there is no half entry in the page.
        if (!list.add(e)) break;
    }
    return list.text();
}

// The page after a change: the frame page, the folder list, the address-book page or the form's page.
int page_after_change(request_context& ctx) {
    // A form sent from the frame set asks for the whole frame again, but this is obeyed only for a
    // user who has frames switched on. It is tested before "page", so it wins when both are sent.
    if (!form_find(ctx, "newframe").empty() && ctx.user.frames) {
        page_render(ctx, "frame");
        return 1;
    }
    const std::string* page = nform_find(ctx, "page");
    if (!page) return do_list(ctx);
    // "pick" goes through its handler and not straight to page_render, because the template needs
    // the variables that r_pick_edit sets. That runs the session check again and also applies an
    // "abook_only" item of the same form.
    if (*page == "pick") return r_pick_edit(ctx, 0);
    // The name comes from the form and selects the template, so it is checked before it gets to
    // page_render. A refused name still answers 1: the request was handled and its message is set.
    if (!page_name_ok(*page)) {
        f_error_esc(ctx, translate(ctx, "Invalid page name %s\n").c_str(), *page);
        return 1;
    }
    page_render(ctx, *page);
    return 1;
}

// The form's page, else "pick".
void show_pick(request_context& ctx, bool form_page) {
    // A refused page name adds its message and then falls through to "pick", so the user still
    // gets a page.
    const std::string* page = form_page ? nform_find(ctx, "page") : nullptr;
    if (page && !page->empty()) {
        if (page_name_ok(*page)) {
            page_render(ctx, *page);
            return;
        }
        f_error_esc(ctx, translate(ctx, "Invalid page name %s\n").c_str(), *page);
    }
    page_render(ctx, "pick");
}

}  // namespace

void abk_select_lists(request_context& ctx) {
    const user_settings& s = abook_user(ctx);
    // Without books none of the three variables is touched.
    if (!s.addr_books || s.addr_books->empty()) return;
    const std::vector<std::string> books = abk_list_items(*s.addr_books);
    // Both lists hold the same books and differ in the marked one: addr_books marks the book that
    // the compose page is limited to, addr_booksa the one that takes the addresses of sent mail.
    ctx.tpl.var_set("addr_books", book_options(ctx, books, s.abo.value_or("")));
    ctx.tpl.var_set("addr_booksa", book_options(ctx, books, s.add_book.value_or("")));
    if (s.abo && !s.abo->empty()) ctx.tpl.var_set_request("abook_only", *s.abo);
}

int r_pick_edit(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    user_settings& s = abook_user(ctx);
    // A missing item leaves the choice alone, while an empty one or "(none)" clears it. The
    // comparison uses the translated text because option_opening puts that text into the list. The
    // choice is settled before pick_vars, since pick_tolist filters the books by it.
    if (const std::string* only = nform_find(ctx, "abook_only")) {
        if (only->empty() || *only == translate(ctx, "(none)")) {
            if (s.abo && !s.abo->empty()) changed(ctx);
            s.abo.reset();
        } else if (const book_name b = abook_name_check(*only); b.ok()) {
            // Marked only when the value differs, so showing the page again with the same choice
            // does not count as a change.
            if (s.abo != b.name) changed(ctx);
            s.abo = b.name;
        } else {
            f_error_esc(ctx, translate(ctx, "Invalid address book name %s").c_str(), *only);
        }
    }
    pick_vars(ctx);
    const std::string first = first_book(s);
    if (!first.empty()) ctx.tpl.var_set_request("abook_edit", first);
    gaddr_var(ctx);
    abk_select_lists(ctx);
    show_pick(ctx, true);
    return 1;
}

// Shows the page for another book and changes no settings. When the name is refused, abook_edit is
// not set here and the page appears with the message.
int r_edit_abook(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    pick_vars(ctx);
    const std::string name = edited_book(ctx, false);
    if (!name.empty()) ctx.tpl.var_set_request("abook_edit", name);
    gaddr_var(ctx);
    abk_select_lists(ctx);
    page_render(ctx, "pick");
    return 1;
}

int r_del_abook(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    user_settings& s = abook_user(ctx);
    pick_vars(ctx);
    const std::string name = edited_book(ctx, false);
    if (s.addr_books && !s.addr_books->empty() && !name.empty()) {
        // Rebuilds the list without the book before its file is deleted; an error from abk_delete
        // is reported but does not bring the book back into the list.
        std::string rest;
        for (const std::string& book : abk_list_items(*s.addr_books))
            if (book != name) rest += book + ",";
        s.addr_books = rest;
        abook_report(ctx, abk_delete(abook_env_of(ctx), name));
        // The deleted book can no longer be the edited one, so the page moves to the first that is
        // left, or to "" when none is.
        ctx.tpl.var_set_request("abook_edit", first_book(s));
    }
    gaddr_var(ctx);
    abk_select_lists(ctx);
    changed(ctx);
    user_write(ctx);
    page_render(ctx, "pick");
    return 1;
}

// Clears and saves before the page is built, because page_after_change may render lists made from
// the recent addresses.
int r_pick_del(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    recent_clear(abook_user(ctx));
    changed(ctx);
    user_write(ctx);
    return page_after_change(ctx);
}

int r_pick_set(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    user_settings& s = abook_user(ctx);
    changed(ctx);
    const abook_env env = abook_env_of(ctx);
    // 1. group books
    if (const std::string* groups = nform_find(ctx, "gaddr_books")) {
        const abk_error e = abk_check_groups(env, *groups);
        if (!e) {
            s.gaddr_books = line_value_clean(*groups);
        } else {
            f_error_text(ctx, translate(ctx, "Can't open global address book"));
            debug_log(ctx, "Can't open global address book (%s)\n", msg_page_text(ctx, e.message).c_str());
        }
    }
    // 2. the recent addresses
    if (const std::string* toedit = nform_find(ctx, "toedit")) {
        recent_clear(s);
        std::string pieces = *toedit;
        for (char& c : pieces)
            if (c == '\n') c = ',';
        recent_add_list(s, line_value_clean(pieces));
    }
    // 3. the check boxes and the book of sent addresses
    s.autoadd = box_on(form_find(ctx, "autoadd")) ? 1 : 0;
    s.autoadda = box_on(form_find(ctx, "autoadda")) ? 1 : 0;
    const std::string none = translate(ctx, "(none)");
    if (const std::string* add = nform_find(ctx, "add_book"); add && s.autoadda) {
        if (*add == none) {
            s.autoadda = 0;
        } else if (const book_name b = abook_name_check(*add); b.ok()) {
            s.add_book = b.name;
        } else if (!add->empty()) {
            f_error_esc(ctx, translate(ctx, "Invalid address book name %s").c_str(), *add);
        }
    }
    // 4. the edited book's name
    std::string text = form_find(ctx, "abook");
    std::string name;
    if (form_find(ctx, "abook_edit").empty()) {
        if (!text.empty()) {
            emsg(ctx, "No address book name specified using main\n");
            const std::string main_name = translate(ctx, "main");
            const book_name b = abook_name_check(main_name);
            if (b.ok())
                name = b.name;
            else
                f_error_esc(ctx, translate(ctx, "Invalid address book name {%s}").c_str(), main_name);
        }
    } else {
        name = edited_book(ctx, true);
    }
    // A page without a text box (the WML deck) sends one entry to add to the book as it stands.
    if (const std::string* add = nform_find(ctx, "abook_add");
        add && !add->empty() && !nform_find(ctx, "abook") && !name.empty()) {
        text = abk_load(ctx, name);
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += line_value_clean(*add);
    }
    // 5. save it and move it to the front of the list
    if (!name.empty()) {
        if (!s.addr_books || s.addr_books->empty()) s.addr_books = name;
        const abk_error saved = abk_save(abook_cache_of(ctx), env, name, text);
        abook_report(ctx, saved);
        if (!saved)
            page_info(ctx, format_string(html_escape(translate(ctx, "Address book %s saved.")).c_str(),
                                         html_escape(name).c_str()));
        s.addr_books = book_to_front(*s.addr_books, name);
    }
    // 6. a single book takes the addresses of sent mail
    const std::string add_book = s.add_book.value_or("");
    if ((add_book.empty() || add_book == none) && s.addr_books && !s.addr_books->empty() &&
        s.addr_books->find(',') == std::string::npos) {
        debug_log(ctx, "setting default address book to (%s), was (%s)\n", s.addr_books->c_str(), add_book.c_str());
        s.add_book = *s.addr_books;
    }
    // 7. write, the inbox, and the page
    user_write(ctx);
    s.fld = 0;
    return page_after_change(ctx);
}
