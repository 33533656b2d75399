// The wizard's settings store: an ordered list of name/value pairs with an
// optional table of known names (one value or many, shown or hidden in log
// lines) and of aliases (a name looked up under another when it has no
// value). It reads and writes plain "name value" line files; the wizard
// keeps every answer of a run in one store (klvalues) and saves it for the
// next run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view ini_version = "INI v1.3c";
inline constexpr std::size_t ini_line_max = 510;      // characters of a file line taken; the rest is dropped
inline constexpr std::size_t ini_format_max = 511;    // characters of a message format
inline constexpr std::size_t ini_message_max = 1023;  // characters of a finished message
inline constexpr std::string_view ini_hidden_text = "xxxxx";

struct ini_row {
    std::string_view name;
    bool multi = false;
    bool hidden = false;     // shown as xxxxx in log lines, never loaded from a file
    bool load_once = false;  // a load adds no value that the store holds already
};

struct ini_alias_pair {
    std::string_view name;
    std::string_view other;
};

// What a load may take from a file: names the filter refuses are skipped
// with a log line; with `trusted_only` a file that is not a regular file
// owned by root or by this user, or that its group or others can write,
// counts as one that cannot be opened.
struct ini_load_options {
    std::function<bool(std::string_view name, std::string_view value)> accept;  // unset: every pair
    bool trusted_only = false;
};

class ini_ctx {
public:
    using sink = std::function<void(const std::string&)>;

    ini_ctx(sink error, sink log) : error_(std::move(error)), log_(std::move(log)) {}

    // Attaches the tables (which must outlive the store).
    void set_tables(std::span<const ini_row> rows, std::span<const ini_alias_pair> aliases);
    void clear();

    // Reads a settings file: 0 when it cannot be opened (why() tells the
    // reason), else 1 + the pairs added.
    int load(const std::string& path, const ini_load_options& opts = {});
    // The text ini_save writes: three comment lines and one line per pair.
    std::string save_text(std::string_view writer) const;

    bool add(std::string_view name, std::string_view value);
    bool remove(std::string_view name);
    void remove_all(std::string_view name) {
        while (remove(name)) {}
    }

    std::optional<std::string> get_first(std::string_view name, bool alias = true) const;
    std::optional<std::string> get_next(std::string_view name) const;
    std::optional<std::string> get_idx(int row) const;
    std::vector<std::string> get_all(std::string_view name) const;
    std::string str(std::string_view name) const { return get_first(name).value_or(""); }
    std::string str_idx(int row) const { return get_idx(row).value_or(""); }
    // true when the value begins with "yes" or "on", ignoring case.
    bool yes(std::string_view name) const;
    std::optional<std::string_view> alias(std::string_view name) const;
    bool has(std::string_view name) const { return get_first(name, false).has_value(); }

    // Names and values counted (two per pair).
    std::size_t count() const { return pairs_.size() * 2; }
    const std::string& why() const { return why_; }

    void error(const std::string& text) const;
    void log(const std::string& text) const;

    struct pair {
        std::string name, value;
    };
    const std::vector<pair>& pairs() const { return pairs_; }

private:
    const ini_row* row_of(std::string_view name) const;
    bool hidden(std::string_view name) const;
    std::string shown(std::string_view name, std::string_view value) const;
    std::optional<std::size_t> find_from(std::string_view name, std::size_t from) const;

    sink error_, log_;
    std::span<const ini_row> rows_;
    std::span<const ini_alias_pair> aliases_;
    std::vector<pair> pairs_;
    mutable std::size_t cursor_ = 0;  // the pair after the last one a getter returned
    std::string why_;
};
