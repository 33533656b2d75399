#include "mail/spell/dictionary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

namespace {

constexpr std::size_t k_letters = 26;

std::string lowered_key(std::string_view word) {
    std::string s(word.substr(0, k_dict_key_chars));
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Calls f for every run of characters outside `seps`.
template <class F>
void each_word(std::string_view text, std::string_view seps, F f) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && seps.find(text[i]) != std::string_view::npos) ++i;
        std::size_t j = i;
        while (j < text.size() && seps.find(text[j]) == std::string_view::npos) ++j;
        if (j > i) f(text.substr(i, j - i));
        i = j;
    }
}

constexpr std::string_view k_main_seps = " \r\n";
constexpr std::string_view k_user_seps = " \t\r\n";

}  // namespace

std::size_t dictionary::bucket_of(std::string_view word) {
    if (word.empty()) return 0;
    const unsigned b1 = static_cast<unsigned char>(word[0]);
    const unsigned b2 = word.size() > 1 ? static_cast<unsigned char>(word[1]) : 0;
    return (b1 % k_letters) * k_letters + b2 % k_letters;
}

const char* dictionary::store(std::string_view word) {
    if (used_ + word.size() > k_dict_block) {
        blocks_.push_back(std::make_unique<char[]>(k_dict_block));
        used_ = 0;
    }
    char* p = blocks_.back().get() + used_;
    std::memcpy(p, word.data(), word.size());
    used_ += word.size();
    return p;
}

void dictionary::add(std::string_view word) {
    if (word.empty() || word.size() > k_dict_block) return;
    const std::size_t b = bucket_of(word);
    nodes_.push_back({store(word), static_cast<std::uint32_t>(word.size()), heads_[b]});
    heads_[b] = static_cast<std::int32_t>(nodes_.size() - 1);
}

void dictionary::add_words(std::string_view text) {
    each_word(text, k_main_seps, [this](std::string_view w) { add(w); });
}

std::vector<std::string_view> dictionary::bucket(std::size_t n) const {
    std::vector<std::string_view> out;
    if (n >= k_dict_buckets) return out;
    for (std::int32_t i = heads_[n]; i >= 0; i = nodes_[static_cast<std::size_t>(i)].next) {
        const node& nd = nodes_[static_cast<std::size_t>(i)];
        out.emplace_back(nd.text, nd.len);
    }
    return out;
}

bool dictionary::check(std::string_view word) const {
    const std::string key = lowered_key(word);
    for (std::int32_t i = heads_[bucket_of(key)]; i >= 0; i = nodes_[static_cast<std::size_t>(i)].next) {
        const node& nd = nodes_[static_cast<std::size_t>(i)];
        if (std::string_view(nd.text, nd.len) == key) return true;
    }
    return false;
}

std::vector<std::string> dictionary::suggest(std::string_view word) const {
    const std::string key = lowered_key(word);
    std::vector<std::pair<int, std::string_view>> kept;
    for (std::int32_t i = heads_[bucket_of(key)]; i >= 0 && kept.size() < k_dict_candidates;
         i = nodes_[static_cast<std::size_t>(i)].next) {
        const node& nd = nodes_[static_cast<std::size_t>(i)];
        const std::string_view c(nd.text, nd.len);
        kept.emplace_back(dict_similarity(key, c), c);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kept.size() && i < k_dict_suggestions; ++i) out.emplace_back(kept[i].second);
    return out;
}

int dict_similarity(std::string_view typed, std::string_view candidate) {
    // -1 marks a blanked position; positions of the typed word past its end are blank.
    const std::string_view w0 = typed.substr(0, k_dict_compare_chars);
    const std::string_view c0 = candidate.substr(0, k_dict_compare_chars);
    const std::size_t n = c0.size();
    std::vector<int> w(n, -1), c(n);
    for (std::size_t i = 0; i < n; ++i) {
        c[i] = static_cast<unsigned char>(c0[i]);
        if (i < w0.size()) w[i] = static_cast<unsigned char>(w0[i]);
    }
    int score = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (w[i] >= 0 && w[i] == c[i]) {
            score += 3;
            w[i] = c[i] = -1;
        }
    for (std::size_t shift = 1; shift <= 2; ++shift)
        for (std::size_t i = shift; i < n; ++i)
            if (c[i] >= 0 && w[i - shift] >= 0 && w[i - shift] == c[i]) {
                score += static_cast<int>(3 - shift);
                w[i - shift] = c[i] = -1;
            }
    const long diff = static_cast<long>(c0.size()) - static_cast<long>(w0.size());
    return score - static_cast<int>(diff < 0 ? -diff : diff);
}

msg_text dict_load(dictionary& d, const std::string& main_path, const std::string& personal_path) {
    std::FILE* f = std::fopen(main_path.c_str(), "rb");
    if (!f)
        return msg_text_of("Could not read %s %s\n", {msg_arg_inside(main_path), msg_arg_inside(std::strerror(errno))},
                           false);
    // A word that spans two chunks is carried over whole.
    std::string carry;
    std::string chunk(k_dict_read_chunk, '\0');
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        if (got == 0) break;
        std::string_view part(chunk.data(), got);
        std::size_t last = part.find_last_of(k_main_seps);
        if (last == std::string_view::npos) {
            carry.append(part);
            continue;
        }
        carry.append(part.substr(0, last + 1));
        d.add_words(carry);
        carry.assign(part.substr(last + 1));
    }
    d.add_words(carry);
    std::fclose(f);
    if (personal_path.empty()) return {};
    std::FILE* u = std::fopen(personal_path.c_str(), "rb");
    if (!u) return {};
    char line[k_dict_user_line + 1];
    while (std::fgets(line, sizeof line, u)) {
        each_word(line, k_user_seps, [&d](std::string_view w) {
            std::string low(w);
            for (char& c : low)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            d.add(low);
        });
    }
    std::fclose(u);
    return {};
}

void dict_test(const dictionary& d, std::istream& in, std::ostream& out) {
    std::string line;
    for (;;) {
        out << "Enter word " << std::flush;
        if (!std::getline(in, line)) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > k_dict_test_line) line.resize(k_dict_test_line);
        out << (d.check(line) ? "Right\n" : "Wrong\n") << std::flush;
    }
}
