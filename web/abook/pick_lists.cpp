#include "web/abook/pick_lists.h"

#include "mail/message/rfc2047.h"
#include "mail/abook/abook.h"
#include "mail/message/item_format.h"
#include "mail/core/user_settings.h"
#include "web/abook/abook_request.h"
#include "web/core/config.h"
#include "web/core/output.h"
#include "web/core/request_context.h"
#include "web/page/escape.h"
#include "web/user/user_context.h"
#include "web/user/user_dir.h"
#include "web/user/user_glue.h"

#include <utility>

namespace {

constexpr std::string_view k_ring_file = "ring.txt";

// Label and value of an address text: its display name and the text itself, decoded, cut, escaped.
std::string address_entry(std::string_view text, std::size_t value_max) {
    // Decoding comes first so that the cut counts readable text, and escaping last so that the cut
    // cannot split an entity.
    const std::string decoded = hdr_decode(text);
    return option_entry(html_escape(text_cut(decoded, value_max)),
                        html_escape(text_cut(addr_display_name(decoded), k_pick_label_max)));
}

// The recent-address entries, slot 0 to 29.
void add_recent(option_list& list, const user_settings& s) {
    // An unset slot is passed over and does not end the list.
    for (const opt_text& slot : s.recent)
        if (slot && !list.add(address_entry(*slot, k_pick_value_max))) return;
}

// The entries of one book's text; false once the list is closed or `left` book entries are used up.
bool add_book_entries(option_list& list, std::string_view text, long& left) {
    line_walker walk(text);
    while (std::optional<std::string> line = walk.next_line()) {
        // left is the caller's counter, carried from book to book, so the limit holds for all
        // books together. It goes down only for an entry that was added, not for a line without a
        // name.
        if (left <= 0) return false;
        const std::string decoded = hdr_decode(*line);
        // "jo=jo@x" is offered as jo@x with the label jo. "team=a@x,b@x" is offered as team,
        // because its value has a comma. A line without "=" serves as both name and value, since
        // substr up to npos takes it whole.
        const std::size_t eq = decoded.find('=');
        std::string name = decoded.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name.empty()) continue;
        const bool has_value = eq != std::string::npos;
        const std::string value = has_value ? decoded.substr(eq + 1) : std::string();
        // A list alias is offered by its name and expanded when the mail is sent.
        const std::string& offered = has_value && value.find(',') == std::string::npos ? value : name;
        if (!list.add(option_entry(html_escape(text_cut(offered, k_pick_value_max)),
                                   html_escape(text_cut(name, k_pick_label_max)))))
            return false;
        --left;
    }
    return true;
}

std::size_t pick_room(request_context& ctx) {
    // The byte limit grows with the number of entries allowed, so raising the setting also raises
    // the size of the page.
    return static_cast<std::size_t>(pick_abook_max(ctx)) * k_pick_entry_room - 1;
}

std::string ring_path(request_context& ctx) { return user_file_path(user_store_dir(users_of(ctx)), k_ring_file); }

}  // namespace

bool option_list::add(std::string_view entry) {
    if (closed_) return false;
    // An entry is added whole or not at all. A refusal closes the list for good, so a shorter
    // entry that comes later cannot slip in out of turn.
    if (text_.size() + entry.size() > max_) {
        closed_ = true;
        return false;
    }
    text_ += entry;
    // Closes early when hardly any room is left, though this entry was added and the answer is
    // still true. The test above keeps the text within max_, so the subtraction cannot wrap below
    // zero.
    if (max_ - text_.size() < room_min_) closed_ = true;
    return true;
}

std::string text_cut(std::string_view text, std::size_t n) {
    if (text.size() <= n) return std::string(text);
    // text[end] is the first byte left out, and it exists because the text is longer than n. For
    // "aé" (bytes 61 C3 A9) and n = 2 it is A9, a continuation byte, so end goes back to 1 and the
    // result is "a".
    std::size_t end = n;
    // Back to the start of a UTF-8 sequence that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// Closes the option before it and leaves its own open for the next entry to close. Both arguments
// go in as they are, so the caller must escape them.
std::string option_entry(std::string_view value, std::string_view label) {
    std::string e = "</option>\n<option value=\"";
    e += value;
    e += "\">";
    e += label;
    return e;
}

std::string option_opening(request_context& ctx) {
    const std::string none = translate(ctx, "(none)");
    // With no separator configured the opening brings its own option tag, otherwise it is the bare
    // text.
    return ini_get(ctx.ini, setting::separator).empty() ? "<option>" + none : none;
}

long pick_abook_max(request_context& ctx) {
    const long n = ini_number(ctx.ini, setting::pick_abook_max);
    // A zero or negative setting takes the default; pick_room casts the result to an unsigned
    // type, where a negative number would become a huge limit.
    return n < 1 ? k_pick_abook_max_default : n;
}

void pick_toedit(request_context& ctx) {
    const user_settings& s = abook_user(ctx);
    // One address per line, the form that r_pick_set takes apart again.
    option_list text(k_toedit_room - 1, k_toedit_room_min);
    for (const opt_text& slot : s.recent)
        if (slot && !text.add(html_escape(hdr_decode(*slot)) + "\n")) break;
    ctx.tpl.var_set("toedit", text.text());
    ctx.tpl.var_set("autoadd", s.autoadd ? "checked" : "");
    ctx.tpl.var_set("autoadda", s.autoadda ? "checked" : "");
}

void recent_sort(user_settings& s) {
    if (s.nosortpick) return;
    // Swaps neighbours until a pass changes nothing: "c","a","b" is "a","b","c" after the first
    // pass, and the second ends the loop. An unset slot stays where it is and no address moves
    // across it. The comparison is by bytes, so capitals come before small letters.
    for (int pass = 0; pass < k_recent_sort_passes; ++pass) {
        bool swapped = false;
        for (std::size_t i = 0; i + 1 < s.recent.size(); ++i) {
            opt_text& a = s.recent[i];
            opt_text& b = s.recent[i + 1];
            if (a && b && *b < *a) {
                std::swap(a, b);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

void pick_topick(request_context& ctx) {
    user_settings& s = abook_user(ctx);
    option_list list(pick_room(ctx), k_pick_room_min);
    // Sorted before add_recent copies the slots into the list.
    recent_sort(s);
    list.add(option_opening(ctx));
    add_recent(list, s);
    ctx.tpl.var_set("topick", list.text());
}

void pick_tolist(request_context& ctx) {
    user_settings& s = abook_user(ctx);
    option_list list(pick_room(ctx), k_pick_room_min);
    list.add(option_opening(ctx));
    // The setting keeps the recent addresses out of this list; pick_topick still offers them.
    if (!ini_true(ctx.ini, setting::no_pick_in_tolist)) {
        recent_sort(s);
        add_recent(list, s);
    }
    const std::string& help = ini_get(ctx.ini, setting::helpemail);
    if (!help.empty())
        list.add(option_entry(html_escape(text_cut(help, k_pick_value_max)),
                              html_escape(text_cut(addr_display_name(help), k_pick_label_max))));
    // Counts entries from personal and group books together; the recent addresses and the help
    // address do not use it up.
    long left = pick_abook_max(ctx);
    const std::string only = s.abo.value_or("");
    for (const std::string& book : abk_list_items(s.addr_books.value_or(""))) {
        // Tested before the load, so no book is read once nothing more can be added.
        if (list.closed() || left <= 0) break;
        // The user's single-book choice limits the personal books, not the group books below.
        if (!only.empty() && only != book) continue;
        if (!add_book_entries(list, abk_load(ctx, book), left)) break;
    }
    const std::string groups = s.gaddr_books.value_or("");
    // A heading with an empty value, not an address. When it does not fit, the group books are not
    // loaded at all.
    if (!groups.empty() && list.add("</option>\n<option value=\"\">--public--")) {
        for (const std::string& group : abk_list_items(groups)) {
            if (list.closed() || left <= 0) break;
            if (!add_book_entries(list, abk_load_group(ctx, group), left)) break;
        }
    }
    ctx.tpl.var_set("tolist", list.text());
}

// The entries close the option before them, so the opening text stands here without a tag of its
// own.
void pick_child_list(request_context& ctx, std::string_view variable, const std::vector<std::string>& children) {
    option_list list(k_child_list_max);
    list.add(translate(ctx, "(select child)"));
    for (const std::string& child : children)
        if (!list.add(address_entry(child, k_child_value_max))) break;
    ctx.tpl.var_set(variable, list.text());
}

bool ring_add(request_context& ctx, std::string_view id, std::string_view text) {
    return user_session_of(ctx).ring.add(id, text);
}

void ring_read(request_context& ctx) { user_session_of(ctx).ring.read(ring_path(ctx)); }

void ring_write(request_context& ctx) {
    // A failed write is logged and nothing more, so the page that called this is not affected.
    if (!user_session_of(ctx).ring.write(ring_path(ctx))) debug_log(ctx, "Can't write %s\n", ring_path(ctx).c_str());
}

void pick_pgpto(request_context& ctx, std::string_view chosen) {
    option_list list(k_pgpto_max);
    list.add(chosen.empty() ? "<option selected value=\"(no encryption)\">(no encryption)</option>\n"
                            : "<option value=\"(no encryption)\">(no encryption)</option>\n");
    // Loads the ring file before the entries are walked.
    ring_read(ctx);
    for (const ring_entry& e : user_session_of(ctx).ring.entries()) {
        const bool selected = !chosen.empty() && e.id.find(chosen) != std::string::npos;
        std::string entry = "<option ";
        entry += selected ? "selected" : "";
        // These options are complete with their closing tag, unlike those of option_entry, so the
        // two kinds cannot be mixed in one list.
        entry += " value=\"" + html_escape(text_cut(e.id, k_key_show_max)) + "\">" +
                 html_escape(text_cut(e.text, k_key_show_max)) + "</option>\n";
        if (!list.add(entry)) break;
    }
    ctx.tpl.var_set("pgpto", list.text());
}
