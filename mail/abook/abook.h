// Address books: the book files of a user directory and the public books of
// other users (group books), loaded through a per-request cache, saved
// sorted by a temporary file and a rename, deleted, searched for aliases,
// and walked line by line. One check decides every book name.
//
// Book file "<name>.abk": plain text, lines ending in LF. "alias = value"
// defines an alias (the value is one address or a comma-separated list);
// any other non-empty line is an entry as it stands. A group book is named
// "owner/book" and read from "public_<book>.abk" in the owner's directory.
//
// The code takes what it needs as plain values (abook_env) and answers with
// values; a user-visible failure comes back as an abk_error with its message (lib/msg_text.h).
#pragma once

#include "lib/msg_text.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Characters a book name may have.
inline constexpr std::size_t k_abook_name_max = 100;
// Books of each kind (personal, group) one request keeps in memory.
inline constexpr std::size_t k_abook_cache_slots = 20;
// Characters kept of an alias value, of an alias name, and of a walked line.
inline constexpr std::size_t k_abook_value_max = 511;
inline constexpr std::size_t k_abook_line_max = 511;
// The prefix that publishes a book to other users.
inline constexpr std::string_view k_abook_public_prefix = "public_";

// ---- book names

enum class book_name_status { ok, empty, refused, too_long };

struct book_name {
    book_name_status status = book_name_status::empty;
    std::string name;  // the name to use (letters, digits, '_', '-'); "" unless ok
    bool ok() const { return status == book_name_status::ok; }
};

// The one check of a book name: refused when it holds '/', '\', ':', ',', '.', '\'', '"', '@' or '%',
// too long past 100 characters; an accepted name has every other byte that is not a letter, a digit or
// '-' turned into '_'.
book_name abook_name_check(std::string_view name);

// ---- results

enum class abk_code {
    ok = 0,
    bad_name,       // "Invalid address book name %s"
    no_slash,       // "No / in %s"
    bad_group,      // "Invalid group address book name: %s"
    group_missing,  // a group book that does not open (the text is its path)
    io_failed,      // a read or write failed (logged)
};

struct abk_error {
    abk_code code = abk_code::ok;
    // The user-visible message (the name an outside argument), or for
    // group_missing and io_failed the path as an untranslated "%s".
    msg_text message;
    explicit operator bool() const { return code != abk_code::ok; }
};

// ---- request state

// What the books need of the request and the site.
struct abook_env {
    std::string user_dir;   // the user's directory ("" : every book operation fails)
    std::string work_area;  // the work area; '.' becomes '_' only below it in a group path
    // The user directory of another login name, "" when it cannot be built under its base.
    std::function<std::string(std::string_view login)> owner_dir;
    bool nosortaddr = false;  // books are saved unsorted
    long pid = 0;             // names the temporary file of a save (0: getpid())
};

// The books read in one request: the first 20 of each kind keep the text
// first read; later loads of those paths answer from memory. Never refreshed.
class abk_cache {
public:
    const std::string* find(bool group, std::string_view path) const;
    // false when the kind's slots are all taken (nothing kept).
    bool put(bool group, std::string path, std::string text);
    std::size_t size(bool group) const { return (group ? groups_ : books_).size(); }

private:
    std::vector<std::pair<std::string, std::string>> books_, groups_;
};

struct abk_text {
    std::string text;  // the book's text ("" on every failure)
    abk_error error;   // set only for a failure the user should see
};

// ---- operations

// "<user dir>/<checked name>.abk"; "" for a refused name or without a user directory.
std::string abk_path(const abook_env& env, std::string_view name);
// A personal book; a missing one is created empty (and not kept in the cache).
abk_text abk_load(abk_cache& cache, const abook_env& env, std::string_view name);
// A group book "owner/book" or "owner/public_book"; "" when it is not one or does not open.
abk_text abk_load_group(abk_cache& cache, const abook_env& env, std::string_view group_name);
// The file of a group book; "" for a name that is not one.
std::string abk_group_path(const abook_env& env, std::string_view group_name);
// Every item of the comma list must name a group book that opens; the first failure otherwise.
abk_error abk_check_groups(const abook_env& env, std::string_view list);
// Saves the text sorted (unchanged from the cached text: nothing written); an empty name does nothing.
abk_error abk_save(abk_cache& cache, const abook_env& env, std::string_view name, std::string_view text);
// Removes the book's file (a failure is only logged); an empty name does nothing.
abk_error abk_delete(const abook_env& env, std::string_view name);
// The value of the alias: the personal books of addr_books first (items separated by ',' or LF), then the
// group books of gaddr_books; none when no book defines it. The first load failure goes to *error.
std::optional<std::string> abk_alias_lookup(abk_cache& cache, const abook_env& env, std::string_view addr_books,
                                            std::string_view gaddr_books, std::string_view name,
                                            abk_error* error = nullptr);

// The outcome of adding addresses to the user's add_book.
struct abk_append_result {
    int appended = 0;                // entries written to the book
    int present = 0;                 // entries whose address the book held already
    std::vector<abk_error> refused;  // one "Invalid address book name %s" for each entry of a refused book
};
// The book's current text, for the duplicate check ("" for none).
using abk_book_text = std::function<std::string(const std::string& book)>;
// Adds the text as a new line "\n" entry at the end of the book `book` (the
// user's add_book): trailing blanks and TABs cut, CR, LF and NUL made blanks,
// unless the book's text already holds the entry's bare address. An empty
// text or book does nothing; a book that does not open is logged.
abk_append_result abk_append(const abook_env& env, std::string_view book, std::string_view text,
                             const abk_book_text& current);
// The same for each item of a comma-separated list, the outcomes summed.
abk_append_result abk_append_list(const abook_env& env, std::string_view book, std::string_view text,
                                  const abk_book_text& current);

// The value of the alias in one book's text: found, not there, or an occurrence that reaches the end.
enum class alias_scan { found, absent, at_end };
alias_scan abk_alias_scan(std::string_view text, std::string_view name, std::string& value);

// Sort order ignoring ASCII case.
int cmp_str_nocase(std::string_view a, std::string_view b);
// The non-empty lines of the text, sorted ignoring case unless nosort, each followed by LF.
std::string sort_lines(std::string_view text, bool nosort);
// A book text from a form made safe for the file: split at LF, a CR right before a line end dropped,
// any other CR and every NUL turned into a blank.
std::string book_text_clean(std::string_view text);

// The items of a book list separated by ',' or LF (empty items dropped).
std::vector<std::string> abk_list_items(std::string_view list);

// Walks a text line by line: each line without its LF, of which the first 511 characters are kept.
class line_walker {
public:
    explicit line_walker(std::string_view text) : text_(text) {}
    // The next line; none when the text is used up.
    std::optional<std::string> next_line();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};
