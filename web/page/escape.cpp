/*
 * Turns text into forms that fit HTML pages, WML cards and URL query values. The HTML escapers all
 * go through escape_core, which walks the text once and chooses a replacement by mode and by
 * whether the request is in WML. The options it depends on come from one process-wide state,
 * filled by escape_install and emptied by escape_reset or by escape_release with the matching
 * owner. While an escape_settings_hold lives, settings already read are answered from that state
 * instead of from the hook.
 */
#include "web/page/escape.h"
#include "web/page/shift_runs.h"
#include "lib/charset.h"
#include "lib/decimal.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace {

struct escape_state {
    escape_hooks hooks;
    std::string page_charset;
    std::string compose_prefix;
    const void* owner = nullptr;  // the last owner given to escape_install
    int holds = 0;                // live escape_settings_hold objects
    std::array<std::optional<std::string>, setting_count> held;  // settings read while held
};

// Built on the first call, so it can be used at any point of program start; every function here
// shares this one object.
escape_state& state() {
    static escape_state s;
    return s;
}

// A hook that was not installed counts as 0, which means the option is off.
int hook_int(const std::function<int()>& f) { return f ? f() : 0; }

bool ascii_iequal_prefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The page is read as ISO-2022-JP: only then a run starting with ESC "$" is
// copied unchanged, everywhere else its bytes are escaped like other text.
bool page_is_iso2022jp() {
    // A charset declared for the page wins; the setting is read only when none was declared. The
    // prefix match also takes longer names such as "iso-2022-jp-2".
    const std::string& declared = state().page_charset;
    std::string cs = declared.empty() ? escape_setting(setting::set_charset) : declared;
    return ascii_iequal_prefix(cs, "iso-2022-jp");
}

// In every kind '<', '>', '&' and '"' become entities; the kinds differ in line breaks, control
// bytes, bytes from 0x80 up and the extra WML characters.
enum class esc_kind { plain, body, br, attr };

// Printable ASCII that no escape mode changes.
bool copied_as_is(unsigned char c) {
    // Each character that the switch in escape_core changes in some mode has to be refused here,
    // because accepted characters are copied in runs and never reach that switch.
    if (c < 0x20 || c >= 0x7f) return false;
    switch (c) {
    case '<': case '>': case '&': case '"': case '\'': case '$': case '`': case '{': case '|': case '}':
        return false;
    default:
        return true;
    }
}

std::string escape_core(std::string_view t, esc_kind kind) {
    // Text that every mode copies as it is needs none of the mode settings.
    std::size_t lead = 0;
    while (lead < t.size() && copied_as_is(static_cast<unsigned char>(t[lead]))) ++lead;
    // Plain text returns here without a single hook being called.
    if (lead == t.size()) return std::string(t);
    const bool wml = escape_wml_mode();
    // A WML deck is XML in UTF-8: bytes that are not UTF-8 would make the
    // phone refuse the whole deck.
    std::string repaired;
    if (wml && !utf8_valid(t)) {
        // t now views repaired, which is declared outside this block so that it lives until the
        // end of the function. The lead count belonged to the old text and starts again at 0.
        repaired = utf8_repair(t);
        t = repaired;
        lead = 0;
    }
    const bool jp = page_is_iso2022jp();
    const bool attr = kind == esc_kind::attr;
    // Attribute values copy bytes from 0x80 up unchanged, so neither option is asked for them.
    const int eight_bit = attr ? 0 : hook_int(state().hooks.u_eight_bit);
    const bool iso = !attr && !eight_bit && escape_setting_true(setting::iso);
    std::string out;
    out.reserve(t.size() + t.size() / 4 + 8);
    out.append(t.data(), lead);
    std::size_t i = lead;
    const std::size_t n = t.size();
    while (i < n) {
        // A run of bytes that every mode copies as they are goes in one piece.
        std::size_t run = i;
        while (run < n && copied_as_is(static_cast<unsigned char>(t[run]))) ++run;
        if (run > i) {
            out.append(t.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(t[i]);
        // Inside such a run, bytes with the values of '<' or '&' are halves of double-byte
        // characters, and escaping them would break the text. In a plain WML value each byte of
        // the run becomes '#'.
        if (jp && c == esc_byte && i + 1 < n && t[i + 1] == '$') {
            std::size_t e = run_end(t, i);
            if (wml && kind == esc_kind::plain)
                out.append(e - i, '#');
            else
                out.append(t.substr(i, e - i));
            i = e;
            continue;
        }
        if (c >= 0x80) {
            if (attr || eight_bit) {
                out += static_cast<char>(c);
            } else if (iso) {
                // A reference per character (not per byte) of the UTF-8 text.
                const std::size_t len = std::min(utf8_sequence_length(c), n - i);
                // The mask strips the length bits of the lead byte, and each further byte adds six
                // bits. For E3 81 82, len is 3: 0xE3 & 0x0F is 3, then 193, then 12354, giving
                // "&#12354;". A sequence cut off by the end of the text uses only the bytes that
                // are there.
                unsigned long cp = len == 1 ? c : c & (0x7F >> len);
                for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
                out += "&#" + std::to_string(cp) + ";";
                i += len;
                continue;
            } else if (i + 1 < n && static_cast<unsigned char>(t[i + 1]) >= 0x40) {
                // a double-byte character: lead byte and trail byte together
                out.append(t.substr(i, 2));
                // The markup characters '<', '>', '&' and both quotes lie below 0x40, so none of
                // them can be taken for a trail byte and skip its escape.
                i += 2;
                continue;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += wml ? "&apos;" : "'"; break;
        // WML reads '$' as the start of a variable and "$$" as a literal dollar sign, hence two
        // references. Attribute values keep a single '$'.
        case '$': out += (wml && !attr) ? "&#36;&#36;" : "$"; break;
        case '`': out += (wml && !attr) ? "&#96;" : "`"; break;
        case '{': out += (wml && !attr) ? "&#123;" : "{"; break;
        case '|': out += (wml && !attr) ? "&#124;" : "|"; break;
        case '}': out += (wml && !attr) ? "&#125;" : "}"; break;
        case 0x7f: out += (wml && !attr) ? "&#127;" : "\x7f"; break;
        default:
            // The order of these tests matters: in WML, plain and body text handle every control
            // byte, tab and newline included, before the XML test is reached. So "a", 0x01, "b"
            // gives "a#b" as plain text and "ab" as body text.
            if (c == '\n' && kind == esc_kind::br) {
                out += "<br>";
            } else if (c == '\r' && kind == esc_kind::br) {
                // dropped
            } else if (c < 0x20 && wml && kind == esc_kind::plain) {
                out += '#';
            } else if (c < 0x20 && wml && kind == esc_kind::body) {
                // dropped; the character after it is kept
            } else if (c < 0x20 && wml && c != '\t' && c != '\n' && c != '\r') {
                // dropped: XML has no place for other control bytes
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out;
}

}  // namespace

void escape_install(escape_hooks hooks, const void* owner) {
    // Kept settings were answered by the earlier hooks and must not outlive them.
    state().held = {};
    if (owner) state().owner = owner;
    escape_hooks& h = state().hooks;
    // An empty member leaves the hook already in place, so several calls can each supply a part.
    if (hooks.wml_mode) h.wml_mode = std::move(hooks.wml_mode);
    if (hooks.setting) h.setting = std::move(hooks.setting);
    if (hooks.u_eight_bit) h.u_eight_bit = std::move(hooks.u_eight_bit);
    if (hooks.v_font) h.v_font = std::move(hooks.v_font);
    if (hooks.v_asis) h.v_asis = std::move(hooks.v_asis);
    if (hooks.program_url) h.program_url = std::move(hooks.program_url);
    if (hooks.url_bang_escape) h.url_bang_escape = std::move(hooks.url_bang_escape);
}

void escape_reset() {
    // Live hold objects still count down when they are destroyed. If the count restarted at 0 it
    // would reach -1, which escape_setting takes as held.
    const int holds = state().holds;
    state() = escape_state{};
    state().holds = holds;
}

escape_settings_hold::escape_settings_hold() { ++state().holds; }

escape_settings_hold::~escape_settings_hold() {
    // Holds may nest; only the end of the last one forgets the settings.
    if (--state().holds == 0) state().held = {};
}

void escape_release(const void* owner) {
    // A null owner releases nothing, and an earlier owner that ends late does not take away the
    // hooks of a newer one.
    if (owner && state().owner == owner) escape_reset();
}

void escape_set_page_charset(std::string charset) { state().page_charset = std::move(charset); }
void escape_set_compose_prefix(std::string prefix) { state().compose_prefix = std::move(prefix); }

std::string escape_setting(setting key) {
    escape_state& st = state();
    const auto& f = st.hooks.setting;
    if (!f) return std::string();
    const auto i = static_cast<std::size_t>(key);
    if (st.holds == 0 || i >= st.held.size()) return f(key);
    // An unset setting is kept as "", which differs from an empty optional, so it too is asked
    // only once.
    if (!st.held[i]) st.held[i] = f(key);
    return *st.held[i];
}

bool escape_setting_true(setting key) {
    std::string v = escape_setting(key);
    // The length test is needed because the comparison looks only at the prefix; "trueish" does
    // not count.
    return v == "1" || (v.size() == 4 && ascii_iequal_prefix(v, "true"));
}

bool escape_wml_mode() {
    const auto& f = state().hooks.wml_mode;
    return f && f();
}

std::string html_escape(std::string_view text) { return escape_core(text, esc_kind::plain); }

std::string html_escape_body(std::string_view text) {
    // In the as-is view the text goes out unescaped and without the fixed-font line break.
    if (hook_int(state().hooks.v_asis)) return std::string(text);
    return html_escape_body_as(text, hook_int(state().hooks.v_font) != 0);
}

std::string html_escape_body_as(std::string_view text, bool font) {
    std::string out = escape_core(text, esc_kind::body);
    if (font) out += escape_wml_mode() ? "<br/>" : "<br>";
    return out;
}

std::string html_escape_br(std::string_view text) { return escape_core(text, esc_kind::br); }

// The count is in bytes of the input, not of the result: "a<b" with 2 gives "a&lt;". A count
// beyond the end takes the whole text.
std::string html_escape_attr(std::string_view text, std::size_t count) {
    return escape_core(text.substr(0, count), esc_kind::attr);
}

std::string url_escape(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type keeps c >> 4 within the 16 digits for bytes from 0x80 up. A space becomes
    // "%20", not '+'.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Only the double quote changes; '&' stays, so entities already in the text are not escaped twice.
std::string quot_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

int escape_view_font() { return hook_int(state().hooks.v_font); }
int escape_view_asis() { return hook_int(state().hooks.v_asis); }

std::string escape_program_url() {
    const auto& f = state().hooks.program_url;
    return f ? f() : std::string();
}

std::string escape_url_param(std::string_view url) {
    const auto& f = state().hooks.url_bang_escape;
    return f ? f(url) : url_escape(url);
}

const std::string& escape_compose_prefix() { return state().compose_prefix; }
