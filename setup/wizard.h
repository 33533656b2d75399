// The setup wizard klsetup: the run's context (log, answer store, console,
// installation owner) and the operations of its parts: questions and help
// (ask.cpp), files and directories (files.cpp), the product configuration
// and the host questions (product_ini.cpp), the install (install.cpp) and
// the entry with its menu (entry.cpp).
#pragma once

#include "setup/ini.h"
#include "setup/wlog.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

inline constexpr std::string_view wizard_version = "klsetup, version 3.0h";
inline constexpr std::size_t wizard_text_max = 511;    // answers, paths, console texts
inline constexpr std::size_t wizard_wild_max = 1000;   // names of one directory listing
inline constexpr std::size_t wizard_copy_block = 1000;
inline constexpr std::size_t wizard_version_out_max = 64 * 1024;  // output of the version probe read
inline constexpr int wizard_version_seconds = 10;                 // the probe's time limit
inline constexpr std::size_t wizard_help_line_max = 255;
inline constexpr std::size_t wizard_host_line_max = 511;
inline constexpr std::string_view wizard_temp_prefix = ".klsetup-";
inline constexpr std::string_view wizard_owner_default = "nobody";
inline constexpr std::string_view wizard_help_file = "qsetup.hlp";
inline constexpr std::string_view wizard_saved_file = "klsetup.dat";
inline constexpr std::string_view wizard_defaults_file = "kldflt.dat";
inline constexpr std::string_view wizard_wml_product = "dunwick";

inline constexpr mode_t mode_dir = 0770;
inline constexpr mode_t mode_img_dir = 0755;
inline constexpr mode_t mode_file = 0660;
inline constexpr mode_t mode_program = 0770;
inline constexpr mode_t mode_private = 0600;

// Questions.
inline constexpr int q_dir = 1;       // the answer is an absolute directory that exists
inline constexpr int q_may_miss = 2;  // with q_dir: a missing one is accepted (created later)
inline constexpr int question_count = 71;
struct question {
    const char* text;
    const char* help_id;
    int flags;
};
extern const question question_table[question_count];

// The rows of klvalues by number.
enum kv_row : int {
    kv_install_dir, kv_wap_templates, kv_wap_tqimg, kv_templates, kv_workarea, kv_tqimg_dir, kv_cgi_name,
    kv_cgi_path, kv_version, kv_prod_name, kv_op_system, kv_manual, kv_bulletin_path, kv_wml, kv_del_users,
    kv_replace_tmplts, kv_replace_ini, kv_action, kv_wml_name, kv_tpl_set, kv_wap_tpl_set, kv_pophost,
    kv_imaphost, kv_smtphost, kv_domain, kv_tqimg, kv_set, kv_body_add, kv_allow_host_login, kv_kovrin,
    kv_admin_email, kv_log_lvl,
    kv_manager_password, kv_hide_key, kv_testweb_password, kv_testweb2_password,
    kv_row_count
};
extern const ini_row klvalues_rows[kv_row_count];
extern const ini_alias_pair klvalues_aliases[2];

// The products the wizard knows, 1 to 4 as detect_product numbers them.
inline constexpr const char* product_names[] = {"", "brisel", "quorbane", "ostrale", "pellian"};
bool product_family(std::string_view prod);  // the template-set family (ostrale, pellian)

struct owner_ids {
    uid_t uid;
    gid_t gid;
};

struct wizard {
    wizard();
    wizard(const wizard&) = delete;
    wizard& operator=(const wizard&) = delete;

    wizard_log log;
    ini_ctx values;  // klvalues
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::string support;
    std::string summary_version;
    bool imap = false;
    bool entry_loaded = false;
    std::optional<owner_ids> owner;
    std::string help_id, help_text;  // the section last looked up
    std::string original_pophost;    // the old configuration's, kept by an upgrade
    bool empty_replies = false;      // a question without default may be answered with Enter

    void start_values();  // klvalues initialised with its tables, emptied
    std::string str(int row) const { return values.str_idx(row); }
    std::string name_of(int row) const { return std::string(klvalues_rows[row].name); }
    void set(int row, std::string_view value) { values.add(klvalues_rows[row].name, value); }
};

// Console text.
void say(wizard& w, std::string_view text);
// The notes on answering that open each dialogue (defaults, q, ?, paths, the last check).
void say_dialogue_notes(wizard& w);
std::string dashes(std::size_t n = 79, char c = '-');
// "%s", "%d" and "%c" of the format replaced by the arguments in order.
std::string fmt(std::string_view format, std::initializer_list<std::string_view> args);
void show_error(wizard& w, std::string_view text);  // console "Error: ...\n" and the log
void show_info(wizard& w, std::string_view text);   // console "...\n" and the log

// Questions and help.
std::string ask(wizard& w, int number, std::string_view def, std::initializer_list<std::string_view> args = {});
// The images directory (question `number`), asked again while it is the
// templates directory; the answer is stored.
void ask_images_dir(wizard& w, int number, const std::string& prod);
int check_dir(wizard& w, std::string_view path);
bool show_help(wizard& w, std::string_view id);
std::string help_find(wizard& w, std::FILE* f, std::string_view id);
[[noreturn]] void wizard_quit(wizard& w, int status);
bool get_cgi_version(wizard& w, int row);
// The name rule for names the wizard puts into paths and patterns.
bool wizard_name_ok(std::string_view name);

// Files and directories.
bool get_owner_ids(wizard& w);
bool dir_create(wizard& w, const std::string& path, mode_t mode);
// A directory <parent>/<name> made below an answered one, no link followed.
bool dir_create_below(wizard& w, const std::string& parent, const std::string& name, mode_t mode);
bool copy_plain_file(wizard& w, const std::string& source, const std::string& target, bool overwrite,
                     mode_t mode = mode_file);
bool do_copy(wizard& w, const std::string& source, const std::string& target_dir, bool overwrite);
bool copy_file_into(wizard& w, const std::string& source, const std::string& target_dir, bool overwrite);
bool copy_file_as(wizard& w, const std::string& source, const std::string& target, bool overwrite);
bool copy_wild(wizard& w, std::string_view pattern, const std::string& target_dir, bool overwrite);
bool copy_dir_wild(wizard& w, const std::string& source_dir, std::string_view pattern, const std::string& target_dir,
                   bool overwrite);
void copy_into_sets(wizard& w, const std::string& dir, std::string_view prefix, std::string_view files);
// Every value of the name, taken out of klvalues, oldest first.
std::vector<std::string> ini_take_all(wizard& w, std::string_view name);
bool remove_matching(wizard& w, std::string_view patterns, const std::string& dir, bool subdirs);
bool remove_work_files(wizard& w, std::string_view pattern);
// The "u_" and "n_" user directories of a work area emptied and removed
// (a link or file in their place stays), and its "hide.key" with them.
bool remove_user_dirs(wizard& w, const std::string& work);
// Listings sorted bytewise, at most wizard_wild_max names; *cut (when
// given) tells that names were left out for that limit.
std::vector<std::string> wild_find(wizard& w, std::string_view pattern, bool* cut = nullptr);
std::vector<std::string> wild_find_dir(wizard& w, const std::string& dir, std::string_view pattern,
                                       bool* cut = nullptr);
bool wild_list_match(std::string_view list, std::string_view name);
bool can_open_dir(const std::string& path);
bool can_read_file(const std::string& path);
bool is_cwd(const std::string& dir);
std::string strip_slash(std::string_view path);
std::string path_file(std::string_view path);
// Writes a file through the one safe writer, as the wizard's own (0600).
bool write_private(wizard& w, const std::string& path, std::string_view text);
bool ini_save(wizard& w, const std::string& path);

// The product configuration, host questions and summary.
bool ini_file_write(wizard& w, std::string_view product, const std::string& target);
void ini_questions(wizard& w, bool first_pass);
std::string images_url(const wizard& w, std::string_view images_dir);
bool summary_show(wizard& w);
// The names a product configuration may give klvalues.
bool product_setting_name(std::string_view name);
// How the wizard's own saved answers are loaded: only a file of root's (or
// this user's) that no one else can write; names used in paths must pass
// the name rule and a product must be one the wizard knows.
ini_load_options saved_answers_load(wizard& w);

// Template stamps: the header line near a page's top and the checksum
// line at its end.
inline constexpr std::size_t tpl_header_lines = 5;      // lines searched for the header
inline constexpr std::size_t tpl_checksum_piece = 512;  // bytes of one read of the checksum
inline constexpr std::size_t tpl_scan_max = 1000;       // pages the upgrade classifies
struct tpl_info {
    std::string name;
    int category = 0;  // 0 no action, 1 safe upgrade, 2 modified with upgrade, 3 other set
    std::string cur_version, dist_version, cur_set, dist_set;
    int modified = 0;
};
std::string tpl_header_line(std::string_view set, std::string_view version);
std::int32_t tpl_checksum_line(std::string_view line, std::size_t offset);
std::int32_t tpl_checksum_text(std::string_view text, bool verify);
std::int32_t tpl_checksum_file(wizard& w, const std::string& path, bool verify);
std::string tpl_stamp_header_text(std::string_view text, std::string_view set, std::string_view version);
std::string tpl_stamp_checksum_text(std::string_view text);
int tpl_read_header(wizard& w, tpl_info& rec, const std::string& path, int which);
int tpl_get_header(wizard& w, tpl_info& rec, const std::string& path, std::string_view product, int which);
int tpl_category(const tpl_info& rec);
int tpl_stamp_headers(wizard& w);
int tpl_stamp_checksums(wizard& w);

// Template-set trees.
int tplset_copy(wizard& w, const std::string& source, const std::string& target, bool leave_words);
std::optional<std::string> tplset_register(wizard& w, const std::string& source, std::string& url);

// Actions and the entry.
int klinstall_main(wizard& w);
int klupgrade_main(wizard& w);  // 1 done, 0 failed, -2 switch to the install
int klremove_main(wizard& w);
int klcustom_main(wizard& w);
// The actions by menu number (1 install, 2 upgrade, 3 remove, 4 the
// customisation); unset ones are the wizard's own.
struct action_calls {
    std::function<int(wizard&)> install, upgrade, remove, custom;
};
// Runs the action: install giving -1 starts the upgrade, upgrade giving -2
// the install, as often as the user switches. The last result.
int run_action(wizard& w, int action, const action_calls& calls = {});
int detect_product();
int wizard_run(wizard& w);
bool make_defaults(wizard& w);
int klsetup_main(int argc, char** argv);
