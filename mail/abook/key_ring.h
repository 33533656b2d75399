// The key ring list of one request and its file "ring.txt": pairs of lines,
// a key id and then its key text. The PGP key pages fill the list and write
// the file; the compose pages read it for their key choice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Entries the list takes (further ones are not added), and characters kept of each line read.
inline constexpr std::size_t k_ring_entries_max = 1000;
inline constexpr std::size_t k_ring_line_max = 511;

struct ring_entry {
    std::string id;
    std::string text;
};

class key_ring {
public:
    // Appends copies; false when the list is full.
    bool add(std::string_view id, std::string_view text);
    // Appends the pairs of the file (a lone last line is ignored); a missing file adds nothing.
    void read(const std::string& path);
    // Replaces the file with every entry as "id\ntext\n" (CR, LF and NUL of a value written as blanks);
    // false when it could not be written.
    bool write(const std::string& path) const;
    const std::vector<ring_entry>& entries() const { return entries_; }

private:
    std::vector<ring_entry> entries_;
};
