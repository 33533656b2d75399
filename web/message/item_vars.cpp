/*
 * Reads a message header once into a set of captures, then turns those captures, the index record
 * and the request's settings into template variables. Captures stay as they came in the message;
 * decoding and HTML escaping happen only when a variable is handed to the sink. The attachment
 * half is separate: it walks the parts of a MIME outline and builds its strings, with part_address
 * making the links. No message state is kept between calls, so the caller must hold the captures
 * for as long as the page needs them.
 */
#include "web/message/item_vars.h"

#include "lib/codecs.h"
#include "lib/strings.h"
#include "mail/message/addr.h"
#include "mail/message/item_format.h"
#include "mail/message/mime_header.h"
#include "mail/message/attach_name.h"
#include "mail/message/rfc2047.h"
#include "web/page/escape.h"

#include <cstdlib>

namespace {

// The early return keeps the subtraction from wrapping around. With 500 characters held and 20
// arriving, 11 are added; at 511 the rest is dropped silently.
void append_capped(std::string& to, std::string_view text) {
    if (to.size() >= item_capture_max) return;
    to.append(text.substr(0, item_capture_max - to.size()));
}

// The result is a view into the argument and must not outlive it.
std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

std::string esc(std::string_view t) { return html_escape(t); }
// Decoding comes first, so markup carried inside an encoded word is escaped too.
std::string dec_esc(std::string_view t) { return html_escape(hdr_decode(t)); }

}  // namespace

item_captures item_header_read(std::string_view message) {
    struct field {
        std::string_view prefix;
        std::string item_captures::*member;
    };
    // The first matching prefix wins, and the colon is part of each prefix. Two header names feed
    // the priority capture, so whichever comes later in the message decides its value.
    static const field fields[] = {
        {"x-mailer:", &item_captures::xmailer},
        {"subject:", &item_captures::subject},
        {"date:", &item_captures::date},
        {"from:", &item_captures::from},
        {"resent-from:", &item_captures::resent_from},
        {"sender:", &item_captures::sender},
        {"reply-to:", &item_captures::reply_to},
        {"to:", &item_captures::to},
        {"bcc:", &item_captures::bcc},
        {"cc:", &item_captures::cc},
        {"references:", &item_captures::references},
        {"message-id:", &item_captures::message_id},
        {"mime-version:", &item_captures::mime_version},
        {"x-priority:", &item_captures::priority},
        {"priority:", &item_captures::priority},
        {"content-type:", &item_captures::content_type},
        {"content-transfer-encoding:", &item_captures::transfer_encoding},
        {"tqflags:", &item_captures::tqflags},
    };
    item_captures c;
    mime_line_reader reader(message);
    // Points to the capture that continuation lines extend. It is null after a header the table
    // doesn't know, so the folded lines of that header are dropped with it.
    std::string* last = nullptr;
    while (auto line = reader.next()) {
        if (line->empty()) break;
        c.header_seen = true;
        if (line->front() == ' ' || line->front() == '\t') {
            // The line goes in with its leading blank, which keeps folded words apart: "one"
            // followed by " two" becomes "one two".
            if (last) append_capped(*last, *line);
            continue;
        }
        last = nullptr;
        if (line->starts_with(stub_flags_prefix) && line->find("rbody,") != std::string_view::npos) c.stub = true;
        for (const field& f : fields) {
            if (!ascii_istarts(*line, f.prefix)) continue;
            std::string& to = c.*(f.member);
            // A repeated header replaces the earlier value instead of joining it, and the length
            // cap starts afresh.
            to.clear();
            append_capped(to, trim(line->substr(f.prefix.size())));
            last = &to;
            break;
        }
    }
    c.body_offset = reader.position();
    // Trimmed again because an appended continuation line can end in blanks; lower case lets later
    // code compare the encoding exactly.
    c.transfer_encoding = ascii_lower(trim(c.transfer_encoding));
    c.charset = mime_charset(c.content_type);
    return c;
}

std::string reply_subject(std::string_view subject) {
    // The colon counts: "RE: plan" stays as it is, while "Report" becomes "Re: Report".
    if (subject.empty() || ascii_istarts(subject, "re:")) return std::string(subject);
    return "Re: " + std::string(subject);
}

std::string part_address(const item_vars_settings& s, int part, std::string_view slash_name,
                         std::string_view tail) {
    std::string a = esc(s.prog_url);
    if (!slash_name.empty()) a += "/" + esc(slash_name);
    // The token goes in unescaped because the settings already hold it URL-escaped. Item 12, token
    // abc, part 2 and folder 3 give "?cmd=item&amp;item=12&amp;utoken=abc&amp;part=2&amp;fld=3".
    a += format_string("?cmd=item&amp;item=%d&amp;utoken=%s&amp;part=%d&amp;fld=%d", s.item, s.token.c_str(),
                       part, s.folder);
    if (!tail.empty()) a += "&amp;/" + esc(tail);
    return a;
}

void item_header_vars(const item_captures& c, const item_record& rec, const item_vars_settings& s,
                      const item_var_sink& set) {
    set("item", std::to_string(s.item));
    set("item_id", std::to_string(rec.count - rec.position));
    set("nitems", std::to_string(rec.count));
    // Without an index record these variables are not set at all, which a template can tell from
    // "0".
    if (rec.found) {
        auto has = [&](std::string_view w) { return rec.flags.find(w) != std::string::npos ? "1" : "0"; };
        set("h_isread", has("read,"));
        set("h_isunseen", has("unseen,"));
        set("h_isremote", rec.remote == "1" ? "1" : "0");
        set("h_popuser", esc(rec.popuser));
        set("h_isreplied", has("replied,"));
        set("h_isattached", has("file,"));
    }
    set("h_xmailer", esc(c.xmailer));
    auto checked = [](bool on) { return std::string(on ? "checked" : ""); };
    set("v_font", checked(s.v_font));
    set("v_headers", checked(s.v_headers));
    set("v_inline", checked(s.v_inline));
    set("v_asis", checked(s.v_asis));
    set("h_pri", esc(priority_text(c.priority)));
    const std::string from = hdr_decode(c.from);
    set("h_from", esc(from));
    set("h_resent_from", dec_esc(c.resent_from));
    set("h_from_trim", esc(addr_display_name(from)));
    set("h_sender", dec_esc(c.sender));
    set("h_xfrom", esc(from));
    // When no address can be extracted the variable stays unset, though h_from still shows the
    // text.
    if (auto a = addr_extract(std::string_view(from))) set("a_from", esc(*a));
    set("h_to", dec_esc(c.to));
    const std::string cc = hdr_decode(c.cc);
    set("h_cc", esc(cc));
    set("a_cc", esc(addr_list_clean(cc)));
    set("h_bcc", dec_esc(c.bcc));
    const std::string reply = hdr_decode(c.reply_to);
    set("h_reply", esc(reply));
    if (auto a = addr_extract(std::string_view(reply))) set("a_reply", esc(*a));
    // The address the reject command refuses: Sender, else Reply-to, else From.
    const std::string sender = hdr_decode(c.sender);
    // The choice rests on the header having text, not on holding a usable address: a Sender
    // without one leaves a_reject unset even if From has a good address.
    const std::string& refused = !sender.empty() ? sender : !reply.empty() ? reply : from;
    if (auto a = addr_extract(std::string_view(refused));
        a && !a->empty() && a->find_first_of(", \t") == std::string::npos && (*a)[0] != '!')
        set("a_reject", esc(*a));
    set("h_references", esc(c.references));
    const std::string subject = hdr_decode(c.subject);
    set("h_subject_raw", esc(subject));
    set("h_subject", esc(reply_subject(subject)));
    set("h_date", esc(c.date));
    set("h_date_time", esc(time_12h(c.date)));
    set("h_date_t24", esc(time_24h(c.date)));
    date_parts parts;
    // Returns the day text and also fills parts, whose set member decides whether the separate
    // day, month and year variables exist.
    const std::string day = date_vars(c.date, s.date_format, parts);
    set("h_date_day", esc(day));
    if (parts.set) {
        set("h_date_d", std::to_string(parts.day));
        set("h_date_m", esc(parts.month_name));
        set("h_date_mn", std::to_string(parts.month));
        set("h_date_y", std::to_string(parts.year));
    }
    set("h_content-type", esc(c.content_type));
    const std::string url = esc(s.prog_url);
    auto action = [&](const char* cmd) {
        return format_string("%s?cmd=%s&amp;item=%d&amp;utoken=%s&amp;fld=%d", url.c_str(), cmd, s.item,
                             s.token.c_str(), s.folder);
    };
    set("b_reply", action("reply"));
    set("b_replyall", action("replyall"));
    set("b_forward", action("forward"));
    set("b_forward_edit", action("forward_edit"));
    set("b_reject", action("reject"));
    const std::string_view tq = trim(c.tqflags);
    // Only the lowest bit matters: "3" offers the child actions, "2" does not, and text that is no
    // number counts as 0. The copy is needed because atol wants a terminated string, which a view
    // does not promise.
    if (!tq.empty() && (std::atol(std::string(tq).c_str()) & 1) != 0) {
        set("b_child_accept", action("child_accept"));
        set("b_child_reject", action("child_reject"));
    }
}

item_part_links item_part_list(const mime_outline& outline, const item_vars_settings& s) {
    item_part_links out;
    for (const mime_attachment& a : part_list(outline)) {
        const std::string safe = attach_name_safe(path_basename(a.name));
        // The 1 is the blank after the name. With 495 characters held a name of 6 still fits and
        // one of 7 is skipped, yet a shorter name after it can still be added.
        if (out.names.size() + safe.size() + 1 <= attachment_names_max) out.names += safe + " ";
        if (!out.links.empty()) out.links += ", ";
        if (!a.linkable) {
            out.links += esc(a.name) + " ";
        } else if (s.wml) {
            out.links += esc(safe) + " ";
        } else {
            // With no_slash_filename the name leaves the path, but it still travels at the end of
            // the query as the tail.
            const std::string href = part_address(s, a.part, s.no_slash_filename ? "" : safe, safe);
            out.links += "<a href=\"" + href + "\">" + esc(a.name) + "</a> ";
        }
        // In WML the list stays empty, which the caller takes as nothing to set.
        if (s.wml) continue;
        std::string item = "<li>";
        item += a.linkable ? "<a href=\"" + part_address(s, a.part, s.no_slash_filename ? "" : safe, safe) + "\">" +
                                 esc(a.name) + "</a>"
                           : esc(a.name);
        std::string meta = a.media_type.empty() ? std::string() : esc(a.media_type) + ", ";
        meta += size_text(a.size);
        item += " <span class=\"meta\">(" + meta + ")</span>";
        const bool image = a.media_type == "image/png" || a.media_type == "image/jpeg" ||
                           a.media_type == "image/gif" || a.media_type == "image/webp";
        // The preview asks for the part without any name in its address.
        if (s.v_inline && image && a.linkable)
            item += "<img class=\"thumb\" alt=\"\" loading=\"lazy\" src=\"" + part_address(s, a.part, "") + "\">";
        out.list += item + "</li>\n";
    }
    return out;
}
