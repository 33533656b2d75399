// Template engine and variable store.
//
// A handler fills named text variables and asks for a page by name; the
// engine finds the page's file (template set, frames variant, WML), reads it
// line by line, evaluates its directives (conditions, assignments, includes,
// list blocks, commands) and writes the result as page output.
//
// The engine sees the rest of the program only through the tpl_host hooks
// given at construction. Every hook may be left empty: an empty query hook
// answers 0, false or "", an empty call point does nothing.
//
// Wiring in the program: build one tpl_engine per request context with its
// host, call install_escape_hooks() (and escape_install for the program URL
// and the link escape; all of them are reset when the engine ends), store request values with var_set_request (the "set_"
// items and the user-prefix copies) and values read from the user's file
// with var_set_user; handlers use var_set. A page is tpl_show(name).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/list.h"
#include "lib/setting_keys.h"

constexpr std::size_t tpl_max_vars = 500;           // entries of the variable store
constexpr std::size_t tpl_line_piece = 510;         // template lines are read in pieces of this size
constexpr std::size_t tpl_list_block_max = 3998;    // collected row pattern of a list block
constexpr std::size_t tpl_folder_block_max = 3999;  // of a folder block
constexpr std::size_t tpl_rules_block_max = 3999;   // of a rules block
constexpr std::size_t tpl_var_name_max = 511;       // longer reference names are not looked up
constexpr std::size_t tpl_left_digits_max = 9;      // digits of the count of a cut reference
constexpr int tpl_include_depth_max = 16;           // include nesting
constexpr int tpl_set_max = 29;                     // template sets 1..29; 0 is the main directory
constexpr int tpl_do_first_wait = 10;               // seconds the first read of a command waits

// Where a stored value came from.
enum class var_origin { program, request, user_file };

struct tpl_var {
    std::string name;
    std::string value;
    var_origin origin = var_origin::program;
};

enum class tpl_mode { output, list_block, skipping, rules_block, folder_block };

struct tpl_state {
    tpl_mode state = tpl_mode::output;
    int depth = 0;
    std::string block;
    std::string rules_block;
};

// What a `do` command gave: its output lines as read (each with its "\n"),
// and how the reading ended.
struct tpl_do_result {
    bool started = false;
    std::string error;                  // start failure, or the read error's text
    std::vector<std::string> lines;
    enum class end { done, timeout, read_error } ended = end::done;
};

struct tpl_host {
    // --- output and errors ------------------------------------------------
    std::function<void(std::string_view)> write;             // page output
    std::function<void()> send_header;                        // HTTP header (once per request)
    std::function<void()> page_shown;                         // set the page-shown flag
    std::function<std::string()> pending_error;               // the pending user-visible error text
    std::function<void(const std::string&)> add_error;        // add to it (the line break is added there)
    std::function<void(const std::string&)> error_message;    // error level: logged and shown on the page
    std::function<void(const std::string&)> log_message;      // logged always, never shown
    std::function<std::string()> line_break;                  // "<br>", "<br/>" in WML mode
    // --- configuration and request ----------------------------------------
    std::function<std::string(::setting)> setting;            // ini setting by key, as text
    std::function<std::string(int)> tpl_dir;                  // template directory of set 0..29
    std::function<std::string(std::string_view)> workarea_path;  // work-area path of a file name
    std::function<bool()> wml_mode;
    std::function<std::optional<std::string>(std::string_view)> request_item;  // form first, then query
    // True when this page would be the first dispatch's page of a request
    // whose `process` follow-up will run; that page is not shown.
    std::function<bool()> process_followup;
    std::function<bool()> session_passed;                     // a session check passed in this request
    // --- user settings (0 until the user's settings are loaded) ------------
    std::function<int()> frames;
    std::function<int()> tpl_set;
    std::function<void(int)> set_tpl_set;                     // the fallback to 0 (saved with the settings)
    std::function<int()> v_asis;
    std::function<int()> v_font;
    std::function<int()> u_eight_bit;
    // --- call points of other modules -------------------------------------
    std::function<void()> standard_vars;                      // the standard page variables
    std::function<void(bool quote, std::string_view line_end)> show_item;
    std::function<void(const std::string& block)> render_list;
    std::function<void(const std::string& block)> render_folders;
    std::function<void(const std::string& block)> render_rules;
    std::function<std::string(std::string_view book)> abk_load;  // the book's text
    std::function<void()> user_unlock;                        // before a fatal exit
    // Runs a program with exactly these arguments (never through a shell).
    // Empty: the spawn library runs it (tpl_spawn_run).
    std::function<tpl_do_result(const std::vector<std::string>& argv)> spawn;
};

class tpl_engine {
public:
    explicit tpl_engine(tpl_host host);
    // Takes back the escapers' hooks when this engine installed them.
    ~tpl_engine();
    tpl_engine(const tpl_engine&) = delete;
    tpl_engine& operator=(const tpl_engine&) = delete;

    // --- variable store -----------------------------------------------------
    void var_set(std::string_view name, std::string_view value);          // program value, as given
    void var_set_request(std::string_view name, std::string_view value);  // request value, HTML-escaped
    void var_set_user(std::string_view name, std::string_view value);     // from the user file, as read
    const std::string& var_get(std::string_view name) const;
    std::optional<var_origin> var_origin_of(std::string_view name) const;
    // Each item HTML-escaped and followed by "\n".
    void var_set_list(std::string_view name, const std::vector<std::string>& items);
    // The same for a list of texts (items are NUL-terminated char arrays).
    void var_set_list(std::string_view name, list_rec* list);
    // The entries as lines, the whole text HTML-escaped.
    void var_set_lines(std::string_view name, const std::vector<std::string>& entries);
    std::size_t var_count() const { return vars_.size(); }
    // Frees the variables and the page state (the hooks stay), for a request whose page is done.
    void release();
    // Name and value of every variable whose name begins with the prefix and whose value is not empty, in store order.
    std::vector<std::pair<std::string, std::string>> var_prefixed(std::string_view prefix) const;

    // --- pages ----------------------------------------------------------------
    void tpl_show(std::string_view page);
    void tpl_show_source(std::string_view page);
    void tpl_set_standard_vars();
    std::string tpl_subst_vars(std::string_view text) const;

    const tpl_state& state() const { return state_; }
    const tpl_host& host() const { return host_; }
    // Installs the escapers' hooks (WML mode, settings, user options) from
    // copies of the host's; the program URL and link escape are the program's.
    // The copies call into what the host's hooks capture (in the program,
    // the request context that owns this engine), so they live only as long
    // as this engine: its end resets every escaper hook (escape_release),
    // the program's too.
    void install_escape_hooks() const;

private:
    struct file_ctx;
    void set_value(std::string_view name, std::string value, var_origin origin);
    void render_content(const std::string& content, bool include, int depth);
    void render_line(const std::string& raw, bool had_end, bool include, int depth, file_ctx& ctx);
    std::string eval_segment(const std::string& seg, int depth);
    void include_file(std::string_view name, int depth);
    void run_do(std::string_view command);
    bool open_page(const std::string& page, std::string& path, std::string& content);
    void emit(std::string_view text) const;
    std::string setting(::setting key) const;
    bool setting_true(::setting key) const;
    std::string dir_of(int set) const;
    std::string ext() const;
    int user_set() const;
    std::string line_break() const;
    void error_message(const std::string& text) const;
    void log_message(const std::string& text) const;
    void add_error(const std::string& text) const;
    bool is_defined(std::string_view name) const { return !var_get(name).empty(); }

    tpl_host host_;
    std::vector<tpl_var> vars_;
    // Variables by name, looked up with a string_view as it stands.
    struct name_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using name_index = std::unordered_map<std::string, std::size_t, name_hash, std::equal_to<>>;
    void set_view(std::string_view name, std::string_view value, var_origin origin);
    name_index index_;
    tpl_state state_;
    bool suppressed_ = false;
    int set_in_use_ = -1;  // the template set after a fallback in this request
};

// Runs a `do` command through the spawn library's argv entry: the first
// read waits up to 10 seconds, later reads take only what is there.
tpl_do_result tpl_spawn_run(const std::vector<std::string>& argv);

// The segment splitter, shown for tests: the next segment of line, and the
// unsplit rest in pending.
std::string tpl_split_directive(std::string_view line, std::string& pending);
// The separator step: the setting's first two characters become "%%".
std::string tpl_apply_separator(std::string_view line, std::string_view separator);
