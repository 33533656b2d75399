// The spelling dictionary: the site's word list and the user's own list in
// memory, looked up and asked for suggestions by the spelling pages. Words
// sit in buckets keyed by their first two bytes, newest first; their texts
// are copied into large blocks that live as long as the dictionary (one
// request), so loading a list costs no allocation per word.
#pragma once

#include "lib/msg_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t k_dict_buckets = 729;        // 26 x 26 used, the rest stay empty
inline constexpr std::size_t k_dict_block = 60000;        // bytes of one text block
inline constexpr std::size_t k_dict_key_chars = 100;      // characters of a word looked up
inline constexpr std::size_t k_dict_compare_chars = 999;  // characters compared for a suggestion
inline constexpr std::size_t k_dict_suggestions = 20;     // suggestions at most
inline constexpr std::size_t k_dict_candidates = 4001;    // candidates scored at most
inline constexpr std::size_t k_dict_read_chunk = 10000;   // bytes read from the main list at a time
inline constexpr std::size_t k_dict_user_line = 999;      // characters of a personal-list line
inline constexpr std::size_t k_dict_test_line = 990;      // characters of a typed test word

class dictionary {
public:
    // The bucket of a word: (b1 mod 26) x 26 + (b2 mod 26), bytes unsigned, b2 0 for one letter.
    static std::size_t bucket_of(std::string_view word);
    // Stores the word at the head of its bucket (an empty word or one longer than a block is skipped).
    void add(std::string_view word);
    // Adds every word of the text split at blank, CR and LF.
    void add_words(std::string_view text);
    // Is the word (its first 100 characters, ASCII letters lower-cased) stored exactly so?
    bool check(std::string_view word) const;
    // Up to 20 words of the word's own bucket, most similar first.
    std::vector<std::string> suggest(std::string_view word) const;
    // The words of a bucket, newest first.
    std::vector<std::string_view> bucket(std::size_t n) const;
    std::size_t size() const { return nodes_.size(); }

private:
    struct node {
        const char* text;
        std::uint32_t len;
        std::int32_t next;
    };
    const char* store(std::string_view word);
    std::array<std::int32_t, k_dict_buckets> heads_ = make_heads();
    std::vector<node> nodes_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = k_dict_block;  // bytes used of the last block
    static std::array<std::int32_t, k_dict_buckets> make_heads() {
        std::array<std::int32_t, k_dict_buckets> h{};
        h.fill(-1);
        return h;
    }
};

// The similarity of a typed word and a candidate: 3 for each equal
// position, 2 for a candidate letter equal to the typed letter one place
// earlier, 1 for two places earlier (a matched position never matches
// again), less the difference of the lengths. Higher is closer.
int dict_similarity(std::string_view typed, std::string_view candidate);

// Loads the main list (words at blanks, CR and LF, as written) and, when
// personal is non-empty and the file is there, the personal list (words at
// blanks, TAB, CR and LF, lower-cased). An empty value when loaded, else
// "Could not read %s %s\n" with the path and the system's error text.
msg_text dict_load(dictionary& d, const std::string& main_path, const std::string& personal_path);

// The interactive look-up: "Enter word " before each line read, then
// "Right\n" or "Wrong\n", until the input ends.
void dict_test(const dictionary& d, std::istream& in, std::ostream& out);
