// Request decoding: the query items, the form items of a POST body
// (URL-encoded or multipart with uploads into temporary files) and the
// look-ups every handler uses. Form items shadow query items.
#pragma once

#include <ctime>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct request_context;

constexpr size_t cgi_items_max = 999;          // items of one table
constexpr size_t query_text_max = 2048;        // a longer query is an attack
constexpr size_t query_piece_max = 1999;       // a query piece is cut there
constexpr size_t item_name_max = 511;
constexpr size_t item_text_max = 511;          // form_item_at copies, n-names
constexpr size_t form_piece_step = 8025;       // URL-encoded piece growth
constexpr size_t multipart_piece_max = 400;    // body read in pieces this long
constexpr size_t body_read_block = 64 * 1024;  // the request body is read from its stream in blocks this long
constexpr size_t upload_write_block = 64 * 1024;  // an upload goes to its file in writes this long
constexpr size_t multipart_value_stop = 59600; // text field: no more pieces
constexpr size_t multipart_value_max = 59999;  // text field total
constexpr size_t multipart_log_max = 99;       // "Line length" lines of a part
constexpr int upload_slot_count = 4;
constexpr const char* upload_file_prefix = "at";   // upload files: the prefix and 6 random characters
constexpr std::size_t upload_file_random = 6;
constexpr int request_timeout_seconds = 3600;      // no request runs longer than this

struct cgi_item {
    std::string name, value;
};

struct cgi_table {
    std::vector<cgi_item> items;
    const std::string* find(std::string_view name) const;
    // Replaces the first item's value or adds an item; false when full.
    bool put(std::string_view name, std::string_view value);
    bool add(std::string_view name, std::string_view value);
    size_t count() const { return items.size(); }
};

struct upload_slot {
    std::string content_type;
    std::string client_name;
    std::string temp_path;   // chosen once per slot and process
    bool filled = false;     // a file part of this request filled it
    std::string item;        // the name of that part
};

struct request_items {
    cgi_table query, form;
    std::array<upload_slot, upload_slot_count> uploads;
    std::vector<std::string> upload_files;  // every upload file made
};

// '+' to blank, "%XX" to a byte as the decoder reads it.
std::string url_decode(std::string_view text);
// Is the item secret for the log (its name holds "pass" in any case, or is utoken)?
bool item_secret(std::string_view name);
// The raw query text with the values of secret items replaced by "****".
std::string query_masked(std::string_view raw);

// 1, or 0 when the text is longer than 2048 characters (nothing stored).
int query_read(request_context& ctx, std::string_view text);
// Reads the body from ctx.env.input with CONTENT_TYPE and CONTENT_LENGTH
// from the environment. 0 when a multipart body was malformed (the error
// is pending and no upload file of it is left), else 1.
int form_read(request_context& ctx);
int form_read_body(request_context& ctx, std::FILE* in, std::string_view content_type, long length);
void query_log(request_context& ctx);

const std::string& query_find(const request_context& ctx, std::string_view name);
const std::string* nquery_find(const request_context& ctx, std::string_view name);
void query_put(request_context& ctx, std::string_view name, std::string_view value);
const std::string& form_find(const request_context& ctx, std::string_view name);
const std::string* nform_find(const request_context& ctx, std::string_view name);
void form_put(request_context& ctx, std::string_view name, std::string_view value);
const std::string& form_find_n(const request_context& ctx, std::string_view name, int n);
const std::string& form_only_n(const request_context& ctx, std::string_view name, int n);
bool form_on(const request_context& ctx, std::string_view name);
bool form_on_n(const request_context& ctx, std::string_view name, int n);
bool form_pressed(request_context& ctx, std::string_view name);
const std::string* form_find_prefix(const request_context& ctx, std::string_view prefix);
size_t form_count(const request_context& ctx);
bool form_item_at(const request_context& ctx, size_t i, std::string& name, std::string& value);
// The non-empty lines of an item, the last line first; false when absent.
bool form_lines(const request_context& ctx, std::string_view name, std::vector<std::string>& lines);
// The non-empty CR/LF-separated pieces of the last form item of that name
// (else of the query item), in order.
std::vector<std::string> form_list(const request_context& ctx, std::string_view name);
int form_set_uvars(request_context& ctx);
int query_set_uvars(request_context& ctx);
int form_clear_uvars(request_context& ctx);

const std::string& upload_tmpname(const request_context& ctx, int slot);
const std::string& upload_type(const request_context& ctx, int slot);
const std::string& upload_filename(const request_context& ctx, int slot);
bool upload_filled(const request_context& ctx, int slot);
const std::string& upload_item(const request_context& ctx, int slot);
// Removes every upload file this process made.
void uploads_remove(request_context& ctx);
// The directory upload files go to: `temp_area`, else the work area.
std::string upload_dir(const request_context& ctx);
// Removes the upload files a killed request left (SIGKILL ends a request
// without its clean-up): regular files of this process's user in the
// upload directory named as uploads are, last changed more than
// request_timeout_seconds before `now`. The number removed.
int uploads_remove_stale(const request_context& ctx, std::time_t now);
