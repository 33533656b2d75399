// The in-memory form of a user's settings file, and the small functions
// that fill it: folder, rule and POP account lines, the recent-address
// list, the accept/reject/children lists, the reset at logout and the
// line-break encoding of multi-line values. The file's reader and writer
// are web/user/user_file.h; the address-book append is mail/abook.
#pragma once

#include "mail/core/folder_names.h"
#include "mail/core/pop_account.h"
#include "mail/core/rule_table.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int k_recent_slots = 30;
// Characters cr_encode and cr_decode produce at most.
inline constexpr std::size_t k_cr_code_max = 8000;
// Characters a settings line keeps (longer ones are cut), and the cap of the whole-line keys.
inline constexpr std::size_t k_user_line_max = 2046;
inline constexpr std::size_t k_user_long_line_max = 16384;
// Widths of the fixed text fields.
inline constexpr std::size_t k_nm_sound_max = 255;
inline constexpr std::size_t k_dflt_key_max = 200;
inline constexpr std::size_t k_reply_name_max = 510;
inline constexpr std::size_t k_sig_max = 3999;

using opt_text = std::optional<std::string>;

// A POP account's password. Read from the settings file it stays in its
// sealed form and is opened only when asked for; given in this request it is
// kept in the clear and sealed when the file is written. A field read and
// never changed is written back as it was read.
class pop_password {
public:
    // The field as read from the settings file for this slot.
    void load(std::string field, int slot);
    // A password given in this request ("" for none); the next write seals it.
    void set(std::string clear);
    // No password (an empty field is written).
    void reset() { set(std::string()); }
    // The clear password; "" when there is none or the field does not open
    // (a debug line at the first try; the field is then dropped).
    const std::string& open(std::string_view site_key, std::string_view login);
    // The field to write for the slot: the one read when unchanged, else the password sealed anew.
    std::string field(std::string_view site_key, std::string_view login, int slot);
    // The field as read (empty once changed or found not to open).
    const std::string& sealed() const { return sealed_; }

private:
    std::string sealed_;
    std::string clear_;     // valid when opened_ or changed_
    int slot_ = 0;          // slot the sealed field is bound to
    bool opened_ = false;
    bool changed_ = false;  // given in this request
};

// One POP account. Slot 0 is the login account.
struct pophost_slot {
    opt_text host;
    opt_text user;
    pop_password password;
    opt_text reply;
    int del = 0;  // delete from the server
    opt_text port;
};

// A field kept in the file gets one row in the reader and writer's key table
// (web/user/user_file.cpp), which gives its key, its kind and when it is written.
struct user_settings {
    std::array<opt_text, k_recent_slots> recent{};  // recently used addresses
    int recent_pos = 0;                             // next write position, wraps after 30
    fld_name_table folders;
    std::string sig;
    opt_text uaddress, usex, child_edit, parent;
    std::vector<std::string> accept, reject, children;  // newest first
    std::string nm_sound;
    opt_text ni, pi;
    std::array<opt_text, 4> uvar{};
    int gutokc = 0;
    std::string dflt_key;
    std::string dflt_reply;
    opt_text domain;
    std::string real_name;
    int popall = 0, v_font = 0, v_myfrom = 0, uage = 0, umax_attach = 0, refresh = 0, nnew_sl = 0, frames = 0;
    int autoadd = 0, autoadda = 0;
    opt_text abo, add_book;
    int page_size = 0, wml_page_size = 0, v_headers = 0, v_inline = 0, v_asis = 0;
    int fetch_last = 0, rejected = 0, last_login = 0, ll = 0;
    int login_sig = 0;  // `c:` login-cookie signature
    opt_text sort_on;
    int log_time = 0, fld = 0, dfld = 0, rdst = 0, diskuse = 0, msgs = 0, tpl_set = 0;
    int disk_quota = -1, max_download_kbytes = -1, max_download_msgs = -1;
    int nextid = 0, copyself = 1 /* a new user keeps sent copies */, send_autocc = 0, rmove = 0, nosortpick = 0, nosortaddr = 0, wysiwyg = 0;
    int addsig = 1 /* "Add my signature" ticked for a new user */, tcode = 0, tcode_prev = 0, sends = 0, send_day = 0, body_limit = 0;
    bool sw = false;  // the last save carried "sw 1": the next idle test is suspended
    std::string remote_addr;
    opt_text addr_books, gaddr_books;
    std::array<pophost_slot, k_pop_slots> pop{};
    int pop_cur = 0;
    rule_rec rules;
    // The messages the rules acted on ("host<TAB>user<TAB>unique id"), kept
    // while they are on their server, so a fetch after a logout does not
    // file, forward or delete them again. Oldest first.
    std::vector<std::string> rules_done;
    opt_text session_key;   // 32 hex: the session secret
    opt_text change_key;    // 32 hex: the session's token of changing requests (item ctok)
    opt_text pass_checked;  // 64 hex: mark of the slot 0 password that passed a POP check
    int eight_bit = 0;      // `u_eight_bit`
};

// What the line parsers need besides the record.
struct user_parse_env {
    std::string port;  // `port` setting
};

// "<slot> <name>": 1 when slot 0..199 was set; 0 otherwise (logged).
int add_folder(fld_name_table& table, std::string_view text);
inline constexpr std::size_t rules_done_max = 5000;  // messages the rules' memory holds

// The rules' memory of one message: "host<TAB>user<TAB>unique id".
std::string rules_done_key(std::string_view host, std::string_view user, std::string_view uidl);
// true when the rules already acted on the message.
bool rules_done_has(const user_settings& s, std::string_view key);
// Remembers the message (the oldest entry goes past rules_done_max).
void rules_done_add(user_settings& s, std::string key);
// Forgets the messages of host and user whose ids `on_server` does not hold; true when any went.
bool rules_done_prune(user_settings& s, std::string_view host, std::string_view user,
                      const std::function<bool(std::string_view uidl)>& on_server);

// One rule line's value; errors E30/E18 at error level. Returns 1.
int rule_parse(rule_rec& rules, std::string_view value);
// One pophost line's value; a slot outside 0..5 is ignored (0). Returns 1 when a slot was filled.
int pophost_parse(user_settings& s, const user_parse_env& env, std::string_view value);

// The bare address of a list entry or recent-list text, lower-cased; none without '@'.
std::optional<std::string> recent_bare(std::string_view text);
// The bare addresses of the recent slots as last computed, each with the
// slot text it came from (an entry whose text no longer matches its slot is
// computed again), for a caller adding many addresses in a row.
struct recent_bare_memo {
    std::array<std::optional<std::pair<std::string, std::optional<std::string>>>, k_recent_slots> slot{};
};
// Adds unless a slot has the same bare address; true when added (the caller marks a change when it wants).
bool recent_add(user_settings& s, std::string_view text, recent_bare_memo* memo = nullptr);
bool recent_add_trim(user_settings& s, std::string_view text);
// Splits at commas and adds every item; the number added.
int recent_add_list(user_settings& s, std::string_view text);
void recent_clear(user_settings& s);

// The settings of a session that ended (the logout, or the login that finds
// the stored password refused): no login time, no new-mail count, the next
// check fetches from the start, no session secret and no change token.
void settings_logout_reset(user_settings& s);

// Adds a copy at the head unless an entry has the same bare address; 0 without an address or when present.
int addr_list_add(std::vector<std::string>& list, std::string_view text);
// The same at the tail (the settings file's reader: the file keeps the list's order).
int addr_list_append(std::vector<std::string>& list, std::string_view text);
// A copy at the head.
void addr_list_push(std::vector<std::string>& list, std::string_view text);
// Removes the first entry equal to the text; 1 when one was removed.
int addr_list_remove(std::vector<std::string>& list, std::string_view text);

// newline -> "\n", backslash -> "\\", CR dropped; at most 8000 characters (then an error line).
std::string cr_encode(std::string_view text);
// The reverse; a backslash before any other character drops both.
std::string cr_decode(std::string_view text);
// Every LF becomes CR LF.
std::string lf_to_crlf(std::string_view text);
// A copy (511) without leading and trailing white space.
std::string trim_copy(std::string_view text);
