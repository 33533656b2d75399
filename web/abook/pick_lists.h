// The option lists of addresses that the compose page and the address-book
// page offer: the recent addresses for editing (toedit) and picking
// (topick), the full recipient list (tolist: recent addresses, the help
// address, the user's books and the group books), the child accounts, and
// the keys of the key ring (pgpto) with the ring's reader and writer.
//
// Every list is one text: an opening entry, then for each item
// "</option>\n<option value=\"V\">L", so that each entry closes the one
// before; the template supplies the select element and the last closing
// tag. Entries are added whole: a list stops at the first one that does not
// fit its bound. Values and labels are cut first and escaped after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct request_context;
struct user_settings;

// pick_abook_max when unset or below 1; bytes of list room per allowed entry; the room under which a list stops.
inline constexpr long k_pick_abook_max_default = 256;
inline constexpr std::size_t k_pick_entry_room = 80;
inline constexpr std::size_t k_pick_room_min = 10;
// toedit: its room, and the room under which it ends.
inline constexpr std::size_t k_toedit_room = 4000;
inline constexpr std::size_t k_toedit_room_min = 512;
// Characters of the other lists.
inline constexpr std::size_t k_child_list_max = 7999;
inline constexpr std::size_t k_pgpto_max = 7999;
// Cuts of labels and values.
inline constexpr std::size_t k_pick_label_max = 40;
inline constexpr std::size_t k_pick_value_max = 511;
inline constexpr std::size_t k_child_value_max = 99;
inline constexpr std::size_t k_key_show_max = 90;
inline constexpr int k_recent_sort_passes = 200;

// A list of whole entries within a bound of characters.
class option_list {
public:
    // room_min: once fewer characters than this are left, the list takes no more entries.
    explicit option_list(std::size_t max_chars, std::size_t room_min = 0) : max_(max_chars), room_min_(room_min) {}
    // Appends the entry when it fits; false (and the list is closed) when it does not.
    bool add(std::string_view entry);
    bool closed() const { return closed_; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::size_t max_;
    std::size_t room_min_;
    bool closed_ = false;
};

// The first n bytes of the text, never ending inside a UTF-8 sequence.
std::string text_cut(std::string_view text, std::size_t n);
// "</option>\n<option value=\"V\">L" with V and L as given (already escaped).
std::string option_entry(std::string_view value, std::string_view label);
// The opening entry: the translated "(none)", after "<option>" unless `separator` is set.
std::string option_opening(request_context& ctx);
// pick_abook_max, 256 when unset or below 1.
long pick_abook_max(request_context& ctx);

// Sets toedit (each set recent slot decoded and escaped, one per line), autoadd and autoadda.
void pick_toedit(request_context& ctx);
// Sorts the recent slots in place (neighbouring set slots, byte order) unless nosortpick.
void recent_sort(user_settings& s);
// Sets topick from the recent addresses.
void pick_topick(request_context& ctx);
// Sets tolist.
void pick_tolist(request_context& ctx);
// Sets the variable to "(select child)" and one entry per child address.
void pick_child_list(request_context& ctx, std::string_view variable, const std::vector<std::string>& children);

// The key ring of the request: entries added, ring.txt read and rewritten.
bool ring_add(request_context& ctx, std::string_view id, std::string_view text);
void ring_read(request_context& ctx);
void ring_write(request_context& ctx);
// Reads the ring and sets pgpto; chosen is the key picked on the page ("" for none).
void pick_pgpto(request_context& ctx, std::string_view chosen);
