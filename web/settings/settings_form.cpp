#include "web/settings/settings_form.h"

#include "lib/decimal.h"
#include "lib/strings.h"
#include "mail/message/addr.h"

#include <algorithm>

namespace {

std::string cut(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

int number(const std::string& text) { return dec_int_wrapped(text); }

// The range tests must come before the array access, since n is taken straight from request text.
// A slot inside the range still fails when it holds no name.
bool folder_ok(const user_settings& s, int n) {
    return n >= 0 && n < s.folders.count && n < k_folder_slots && s.folders.names[static_cast<std::size_t>(n)];
}

}  // namespace

// A missing value counts as off, because browsers send nothing for an unticked box.
bool settings_on(const std::optional<std::string>& value) {
    return value && (value->find("on") != std::string::npos || value->find("ON") != std::string::npos);
}

bool settings_pop_slot0(user_settings& s, const settings_item& item) {
    const std::optional<std::string> host = item("pop_name0");
    if (!host || host->empty()) return false;
    pophost_slot& p = s.pop[0];
    const std::string user = item("pop_user0").value_or("");
    const std::string password = item("pop_pass0").value_or("");
    // A password containing the placeholder anywhere counts as not retyped, so a form sent back
    // with its stars doesn't overwrite the stored one.
    const bool new_password = !password.empty() && password.find(k_password_placeholder) == std::string::npos;
    // Both comparisons need the old values, so they must run before the assignments below. The
    // host is compared without regard to case, the user name exactly: "Mail" to "mail" is no
    // change of host but is a change of user.
    const bool host_changed = !p.host || ascii_casecmp(*p.host, *host) != 0;
    const bool user_changed = !p.user || *p.user != user;
    p.host = *host;
    p.user = user;
    p.reply = item("pop_reply0").value_or("");
    p.port = item("pop_port0").value_or("");
    p.del = item("pop_del0").value_or("").find("on") != std::string::npos ? 1 : 0;
    if (new_password)
        p.password.set(password);
    else if (host_changed || user_changed)
        p.password.reset();  // the stored password belongs to the old host and user
    // Reply address, port and delete flag are stored above but don't count as a change here.
    const bool changed = new_password || host_changed || user_changed;
    // The mark of a password that passed a POP check belongs to the account it was made for.
    if (changed) s.pass_checked.reset();
    return changed;
}

std::vector<std::string> settings_address_lines(std::string_view text) {
    std::vector<std::string> out;
    std::vector<std::string> bare_seen;
    std::size_t start = 0;
    // The test is <= so that text ending without a line break still ends cleanly: "a\r\nb" yields
    // "a", an empty piece between \r and \n, then "b", and start becomes 5, past the size of 4.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // Duplicates are judged by the extracted address, while the list keeps the whole line as
        // typed. The first line for an address wins, and a line without an address is dropped.
        const std::optional<std::string> bare = addr_extract(line);
        if (!bare || std::find(bare_seen.begin(), bare_seen.end(), *bare) != bare_seen.end()) continue;
        bare_seen.push_back(*bare);
        out.emplace_back(line);
    }
    return out;
}

std::optional<std::string> settings_sort_var(std::string_view key, std::string_view user_prefix) {
    if (key.empty()) return std::nullopt;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == ':' || c == '-';
        if (!ok) return std::nullopt;
    }
    // An empty prefix has to be excluded first, since every key begins with the empty string.
    if (!user_prefix.empty() && key.substr(0, user_prefix.size()) == user_prefix) return std::nullopt;
    return std::string(key) + "selected";
}

std::optional<settings_refusal> settings_check_form(const settings_item& item, const settings_save_rules& rules,
                                                    std::string_view name_now, std::string_view address_now) {
    std::string name(name_now), address(address_now);
    if (!rules.noedit_real_name)
        if (const auto v = item("real_name")) {
            if (v->size() > k_reply_name_max)
                return settings_refusal{"The name is too long: at most %d characters", static_cast<long>(k_reply_name_max)};
            name = *v;
        }
    if (!rules.noedit_reply_to)
        if (const auto v = item("dflt_reply")) {
            if (v->size() > k_reply_name_max)
                return settings_refusal{"The reply address is too long: at most %d characters",
                                        static_cast<long>(k_reply_name_max)};
            if (!v->empty()) address = *v;
        }
    if (!sender_headers_fit(name, address))
        return settings_refusal{"The name and the reply address do not fit in the header of a message: shorten them"};
    if (const auto v = item("sig")) {
        if (v->size() > k_sig_max)
            return settings_refusal{"The signature is too long: at most %d characters", static_cast<long>(k_sig_max)};
        std::size_t start = 0;
        while (start <= v->size()) {
            std::size_t end = v->find_first_of("\r\n", start);
            if (end == std::string::npos) end = v->size();
            if (end - start > k_sig_line_max)
                return settings_refusal{"A line of the signature is too long: at most %d characters",
                                        static_cast<long>(k_sig_line_max)};
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::vector<settings_note> settings_apply_form(user_settings& s, const settings_item& item,
                                               const settings_save_rules& rules) {
    std::vector<settings_note> notes;
    // Current folder and template set; a ticked "tpl_setN" wins, the highest one last.
    if (const auto v = item("fld"); v && folder_ok(s, number(*v))) s.fld = number(*v);
    if (const auto v = item("tpl_set")) {
        const int n = number(*v);
        if (n >= 0 && n < k_settings_tpl_sets) s.tpl_set = n;
    }
    // Ascending order decides between several ticked boxes: with 2 and 5 both ticked, 5 remains.
    // Set 0 can be chosen only through the plain "tpl_set" item above.
    for (int n = 1; n < k_settings_tpl_sets; ++n) {
        const auto v = item("tpl_set" + std::to_string(n));
        if (v && v->find("checked") != std::string::npos) s.tpl_set = n;
    }
    // These flags are set even when their item is absent, so a request that carries only some of
    // the form turns the others off.
    s.nosortpick = settings_on(item("nosortpick")) ? 1 : 0;
    s.nosortaddr = settings_on(item("nosortaddr")) ? 1 : 0;
    s.popall = settings_on(item("popall")) ? 1 : 0;
    s.wysiwyg = settings_on(item("wysiwyg")) ? 1 : 0;
    settings_pop_slot0(s, item);
    // A child account's screening is its parent's.
    if (!s.parent) {
        // An item that is present but empty clears the list; only an absent item keeps it.
        if (const auto v = item("accept_from")) s.accept = settings_address_lines(*v);
        if (const auto v = item("reject_from")) s.reject = settings_address_lines(*v);
    }
    if (!rules.noedit_reply_to)
        if (const auto v = item("dflt_reply")) s.dflt_reply = cut(*v, k_reply_name_max);
    if (!rules.noedit_real_name)
        if (const auto v = item("real_name")) s.real_name = cut(*v, k_reply_name_max);
    if (const auto v = item("sort_on")) {
        if (ascii_casecmp(*v, "arrival") == 0)
            s.sort_on.reset();  // arrival order is the default
        else
            s.sort_on = *v;
    }
    if (const auto v = item("nm_sound")) s.nm_sound = cut(*v, k_nm_sound_max);
    if (const auto v = item("sig")) s.sig = cut(*v, k_sig_max);
    if (const auto v = item("usex")) s.usex = *v;
    // Only the parent's release frees a child account.
    if (!s.parent)
        if (const auto v = item("parent"); v && !v->empty()) s.parent = *v;
    if (const auto v = item("uaddress")) {
        if (*v == "-")
            s.uaddress = std::string();
        else
            s.uaddress = *v;
    }
    if (const auto v = item("refresh")) {
        int r = number(*v);
        // Only values above 0 are raised: with a minimum of 60, 30 becomes 60 while 0 stays 0.
        if (r > 0 && r < rules.fetch_min) r = static_cast<int>(rules.fetch_min);
        s.refresh = r;
    }
    if (const auto v = item("uage")) s.uage = number(*v);
    if (const auto v = item("max_download_kbytes")) {
        int k = number(*v);
        // With a limit of 500, a request for 800 stores 500 and adds a note. A value of 0 or below
        // leaves the stored limit as it was.
        if (k > rules.max_dkbytes) {
            k = rules.max_dkbytes;
            notes.push_back({settings_note::download_kbytes, rules.max_dkbytes});
        }
        if (k > 0) s.max_download_kbytes = k;
    }
    if (const auto v = item("max_download_msgs")) {
        int m = number(*v);
        if (m > rules.max_dmsgs) {
            m = rules.max_dmsgs;
            notes.push_back({settings_note::download_msgs, rules.max_dmsgs});
        }
        if (m > 0) s.max_download_msgs = m;
    }
    if (const auto v = item("page_size")) s.page_size = number(*v);
    if (const auto v = item("wml_page_size")) s.wml_page_size = number(*v);
    s.v_myfrom = settings_on(item("v_myfrom")) ? 1 : 0;
    return notes;
}
