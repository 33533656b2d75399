#include "web/core/request.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/checks.h"
#include "lib/decimal.h"
#include "lib/strings.h"
#include "web/core/cleanup.h"
#include "web/core/paths.h"
#include "web/core/request_context.h"

namespace {

// Look-ups that return a reference give this one for an absent item, so the reference stays valid
// after the call.
const std::string empty_text;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }


int hex_value(unsigned char c) {
    // Letters count from 10 in either case: 'b' without bit 0x20 is 'B', and 66 - 55 = 11. Other
    // characters are not refused; url_decode masks the result to one byte.
    if (c <= '@' || c >= 128) return c - '0';
    return (c & ~0x20) - 55;
}

// A NUL byte ends the name or value it is in.
std::string cut_nul(std::string s) {
    size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

// Stores an item; a name beginning with "set_" is stored without those
// four characters and also sets the template variable of that name (the
// variable gets the value HTML-escaped).
void store_item(request_context& ctx, cgi_table& t, std::string name, std::string value) {
    name = cut_nul(std::move(name));
    value = cut_nul(std::move(value));
    // A full table drops the item before its variable is set, so no variable appears without its
    // item.
    if (t.count() >= cgi_items_max) return;
    // "set_error=x" is stored as the item "error" and sets the variable "error"; error_page relies
    // on this for its frame link.
    if (starts_with(name, "set_")) {
        name.erase(0, 4);
        var_set_request(ctx, name, value);
    }
    t.add(name, value);
}

// The value of a header parameter: quoted, or up to a blank, ';', ',' or newline.
std::string param_value(std::string_view text, size_t at) {
    std::string_view v = text.substr(at);
    std::string r;
    if (!v.empty() && v[0] == '"') {
        // Without a closing quote the rest of the text is the value.
        size_t e = v.find('"', 1);
        r = std::string(v.substr(1, e == std::string_view::npos ? std::string_view::npos : e - 1));
    } else {
        size_t e = v.find_first_of(" ;,\r\n");
        r = std::string(v.substr(0, e));
    }
    return r.substr(0, item_text_max);
}

// Where a header parameter's value starts: the parameter name must stand
// at the start or after a blank, tab or ';', so that "name=" is not found
// inside "filename=".
size_t param_find(std::string_view text, std::string_view param) {
    // Returns the place of the parameter name itself; callers add its length, 5 for "name=" and 9
    // for "filename=", to reach the value.
    for (size_t at = text.find(param); at != std::string_view::npos; at = text.find(param, at + 1)) {
        if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == ';') return at;
    }
    return std::string_view::npos;
}

// A slot number out of range means slot 0, so the upload look-ups do not index past the array.
int slot_index(int slot) { return (slot < 0 || slot >= upload_slot_count) ? 0 : slot; }

// ---- the request body

// The body's stream read in blocks, never beyond the body's length; bytes
// are handed out one at a time or up to a stop byte. A stream with a
// descriptor is read through it, a block taking what has arrived (a slow
// client's body is handled as it comes), so nothing may have read the
// stream through stdio before; a stream without one (a memory stream) goes
// through fread.
class body_reader {
public:
    body_reader(std::FILE* in, long length) : in_(in), unread_(length > 0 ? length : 0) {}

    // Body bytes not yet handed out (counted against the length given).
    long remaining() const { return unread_ + static_cast<long>(end_ - pos_); }

    // The next byte, or EOF at the end of the body or of the stream.
    int get() {
        if (pos_ == end_ && !fill()) return EOF;
        return static_cast<unsigned char>(buf_[pos_++]);
    }

    // Appends to out the bytes up to and including the next `stop`, at most
    // max - out.size() of them; false when the body had none left.
    bool append_through(std::string& out, char stop, std::size_t max) {
        const std::size_t before = out.size();
        while (out.size() < max) {
            if (pos_ == end_ && !fill()) break;
            const std::size_t room = std::min(end_ - pos_, max - out.size());
            const char* from = buf_.data() + pos_;
            const void* hit = std::memchr(from, stop, room);
            const std::size_t n = hit ? static_cast<const char*>(hit) - from + 1 : room;
            out.append(from, n);
            pos_ += n;
            if (hit) break;
        }
        return out.size() > before;
    }

private:
    bool fill() {
        if (unread_ <= 0) return false;
        if (buf_.empty()) buf_.resize(body_read_block);
        const std::size_t want = std::min(buf_.size(), static_cast<std::size_t>(unread_));
        std::size_t n = 0;
        if (const int fd = ::fileno(in_); fd >= 0) {
            ssize_t got;
            do got = ::read(fd, buf_.data(), want);
            while (got < 0 && errno == EINTR);
            n = got > 0 ? static_cast<std::size_t>(got) : 0;
        } else {
            n = std::fread(buf_.data(), 1, want, in_);
        }
        pos_ = 0;
        end_ = n;
        unread_ -= static_cast<long>(n);
        return n > 0;
    }

    std::FILE* in_;
    long unread_;  // body bytes still in the stream
    std::string buf_;
    std::size_t pos_ = 0, end_ = 0;
};

// ---- multipart reader

struct multipart_reader {
    request_context& ctx;
    body_reader in;
    bool text_stdin;
    bool log_form;

    multipart_reader(request_context& c, std::FILE* f, long length, bool ts, bool lf)
        : ctx(c), in(f, length), text_stdin(ts), log_form(lf) {}

    std::string delim, end_delim;
    // The upload slot for the next file; it moves on only after a file part.
    int slot = 0;
    bool in_headers = true;
    std::string part_name;
    std::string value;
    bool part_named_header = false;  // a Content-Disposition line was seen
    // An open descriptor marks the current part as a file: run then sends body pieces to
    // file_piece, otherwise to text_piece.
    int fd = -1;
    bool part_was_file = false;
    std::string held;    // line end held back from the file
    size_t logged = 0;   // "Line length" bytes logged for this part
    std::string fault;   // why the body is malformed

    // A piece: bytes up to and including LF, at most 400.
    bool read_piece(std::string& p) {
        p.clear();
        return in.append_through(p, '\n', multipart_piece_max);
    }

    void note_fault(std::string_view why) {
        // Only the first reason is kept; run reports it after the whole body has been read.
        if (fault.empty()) fault = why;
    }

    std::string file_buf;  // upload bytes not yet written to fd

    void write_out(std::string_view t) {
        while (!t.empty()) {
            ssize_t n = ::write(fd, t.data(), t.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            t.remove_prefix(static_cast<size_t>(n));
        }
    }

    void flush_file() {
        if (fd >= 0 && !file_buf.empty()) write_out(file_buf);
        file_buf.clear();
    }

    void write_file(std::string_view t) {
        if (file_buf.size() + t.size() > upload_write_block) flush_file();
        if (t.size() >= upload_write_block)
            write_out(t);
        else
            file_buf.append(t);
    }

    bool open_slot_file() {
        upload_slot& s = ctx.items.uploads[static_cast<size_t>(slot)];
        if (s.temp_path.empty()) {
            const std::string tmpl =
                dir_file_path(ctx, upload_dir(ctx), std::string(upload_file_prefix) + std::string(upload_file_random, 'X'));
            std::string buf = tmpl;
            int nfd = ::mkstemp(buf.data());
            if (nfd < 0) {
                emsg(ctx, translate(ctx, "Can't open temp file for attachment %s (%s)").c_str(), tmpl.c_str(), std::strerror(errno));
                return false;
            }
            ::fchmod(nfd, 0600);
            s.temp_path = buf;
            ctx.items.upload_files.push_back(buf);
            cleanup_add_file(buf);
            fd = nfd;
            return true;
        }
        fd = ::open(s.temp_path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            emsg(ctx, translate(ctx, "Can't open temp file for attachment %s (%s)").c_str(), s.temp_path.c_str(),
                 std::strerror(errno));
            return false;
        }
        return true;
    }

    void close_file() {
        flush_file();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void reset_part() {
        // Clears what belongs to one part; slot and fault carry over to the next.
        part_name.clear();
        value.clear();
        part_named_header = false;
        part_was_file = false;
        held.clear();
        logged = 0;
        in_headers = true;
    }

    // Finishes the current part at a delimiter.
    void finish_part() {
        upload_slot& s = ctx.items.uploads[static_cast<size_t>(slot)];
        bool was_file = part_was_file;
        // The first delimiter of a body also comes through here, before any part exists. No header
        // has been seen then, so nothing is stored and no fault is noted.
        if (in_headers && part_named_header) note_fault("a part ends inside its headers");
        if (fd >= 0) {
            // A held CR LF belongs to the delimiter and is dropped, but a lone CR is file data and
            // still has to be written.
            if (held == "\r") write_file(held);
            close_file();
            // The CR LF is added so that the cut below, made for text values, leaves exactly the
            // path.
            value = s.temp_path + "\r\n";
        }
        if (!in_headers && part_name.empty()) {
            note_fault("a part has no name");
            if (was_file) {
                ::unlink(s.temp_path.c_str());
            }
        } else if (!part_name.empty() && !in_headers) {
            // The CR LF before the delimiter, then one more CR or LF.
            size_t n = value.size() >= 2 ? value.size() - 2 : 0;
            // The text "abc\n\r\n" first loses its CR LF and then the LF before it, which leaves
            // "abc". A value shorter than two characters becomes empty.
            value.resize(n);
            if (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            if (was_file) {
                s.filled = true;
                s.item = cut_nul(part_name);
            }
            store_item(ctx, ctx.items.form, part_name, value);
        }
        // After the last slot the count starts again at 0, so a later file takes the place of the
        // first.
        if (was_file) slot = (slot + 1) % upload_slot_count;
        reset_part();
    }

    void header_piece(const std::string& p) {
        // A line with nothing before its line end closes the headers; what follows is the part's
        // body.
        if (p == "\r\n" || starts_with(p, "\r\r")) {
            in_headers = false;
            return;
        }
        debug_log(ctx, "Mime Headers %s", p.c_str());
        std::string lp = ascii_lower(p);
        // A folded line continues the header above it, so its parameters count without a
        // Content-Disposition on the same line.
        bool folded = !p.empty() && (p[0] == ' ' || p[0] == '\t');
        if (!folded) {
            if (lp.find("content-type: ") != std::string::npos) {
                // Skips the 14 characters of "content-type: ", then cuts at the first ';' or line
                // end: "Content-Type: text/plain; charset=x" gives "text/plain".
                std::string ct = p.size() > 14 ? p.substr(14) : "";
                ct = ct.substr(0, ct.find_first_of(";\r\n"));
                ctx.items.uploads[static_cast<size_t>(slot)].content_type = ct.substr(0, item_text_max);
            }
            if (lp.find("content-disposition:") == std::string::npos) return;
        }
        size_t at = param_find(p, "name=");
        if (at == std::string::npos) return;
        part_named_header = true;
        part_name = param_value(p, at + 5);
        size_t fat = param_find(p, "filename=");
        if (fat == std::string::npos) return;
        std::string fname = param_value(p, fat + 9);
        // A file field sent with no file chosen has an empty file name; it stays a text part and
        // takes no slot.
        if (fname.empty()) return;
        ctx.items.uploads[static_cast<size_t>(slot)].client_name = fname;
        // The check on fd keeps a second file name in the same part from opening another file.
        if (fd < 0 && open_slot_file()) part_was_file = true;
        held.clear();
    }

    void file_piece(std::string p) {
        // A line end is held back until the next piece shows whether it was data or the
        // delimiter's own. Pieces "a\r\n" and "b\r\n" before a delimiter write "a", then "\r\n"
        // and "b"; the last CR LF is dropped by finish_part.
        if (held == "\r") {
            held.clear();
            // A piece can end between CR and LF when it reaches its size limit; the two are joined
            // again here.
            if (p == "\n") {
                held = "\r\n";
                return;
            }
            write_file("\r");
        } else if (held == "\r\n") {
            write_file(held);
            held.clear();
        }
        if (p.size() >= 2 && p.compare(p.size() - 2, 2, "\r\n") == 0) {
            p.resize(p.size() - 2);
            held = "\r\n";
        } else if (!p.empty() && p.back() == '\r') {
            p.pop_back();
            held = "\r";
        }
        write_file(p);
    }

    void text_piece(std::string p) {
        // Text of a part without a name is not gathered, as finish_part reports such a part as a
        // fault. A value past the stop size takes no more pieces.
        if (part_name.empty() || value.size() > multipart_value_stop) return;
        // Drops one of two CRs before the LF: "abc\r\r\n" becomes "abc\r\n".
        if (p.size() >= 3 && p.compare(p.size() - 3, 3, "\r\r\n") == 0) p.erase(p.size() - 3, 1);
        value += p;
        if (value.size() > multipart_value_max) value.resize(multipart_value_max);
    }

    void log_piece(const std::string& p) {
        if (!log_form || logged > multipart_log_max) return;
        logged += p.size();
        bool secret = !in_headers && item_secret(part_name);
        debug_log(ctx, "Line length %d %s", static_cast<int>(p.size()), secret ? "****" : p.c_str());
    }

    int run(std::string_view content_type) {
        size_t b = content_type.find("boundary=");
        std::string boundary;
        if (b == std::string_view::npos) {
            emsg(ctx, translate(ctx, "E9: Can't find boundary in mime contents %s").c_str(),
                 std::string(content_type).c_str());
            for (char** e = environ; e && *e; ++e) {
                std::string entry = *e;
                std::string name = entry.substr(0, entry.find('='));
                if (name == "HTTP_COOKIE" || name == "HTTP_AUTHORIZATION")
                    entry = name + "=****";
                else if (name == "QUERY_STRING")
                    entry = name + "=" + query_masked(entry.substr(name.size() + 1));
                debug_log(ctx, "%s\n", entry.c_str());
            }
            boundary = "none";
            note_fault("no boundary");
        } else {
            boundary = param_value(content_type, b + 9);
            if (log_form) debug_log(ctx, "Got boundary (%s) \n", boundary.c_str());
        }
        delim = "--" + boundary;
        end_delim = delim + "--";
        bool ended = false;
        std::string p;
        while (read_piece(p)) {
            if (text_stdin && p.size() >= 2 && p.compare(p.size() - 2, 2, "\r\n") == 0) {
                p.erase(p.size() - 2, 1);
            }
            if (starts_with(p, end_delim)) {
                finish_part();
                ended = true;
                break;
            }
            if (starts_with(p, delim)) {
                finish_part();
                debug_log(ctx, "Found Boundary %s", p.c_str());
                continue;
            }
            log_piece(p);
            if (in_headers)
                header_piece(p);
            else if (fd >= 0)
                file_piece(p);
            else
                text_piece(p);
        }
        if (!ended) {
            if (fd >= 0) {
                close_file();
                // The unfinished part's file holds a partial upload.
                const std::string& path = ctx.items.uploads[static_cast<size_t>(slot)].temp_path;
                ::unlink(path.c_str());
            }
            if (boundary != "none") note_fault("the body ends before its closing boundary");
            if (log_form) debug_log(ctx, "cl = %d\n", static_cast<int>(in.remaining()));
        }
        if (fault.empty()) return 1;
        if (boundary != "none") f_error_esc(ctx, translate(ctx, "Malformed form data: %s").c_str(), fault);
        uploads_remove(ctx);
        return 0;
    }
};

}  // namespace

// ---- tables

const std::string* cgi_table::find(std::string_view name) const {
    // The first item of a name wins when a name occurs more than once.
    for (const auto& it : items)
        if (it.name == name) return &it.value;
    return nullptr;
}

bool cgi_table::add(std::string_view name, std::string_view value) {
    // add does not look for the name, so repeated names are kept side by side; false means the
    // table is full.
    if (items.size() >= cgi_items_max) return false;
    items.push_back({std::string(name), std::string(value)});
    return true;
}

bool cgi_table::put(std::string_view name, std::string_view value) {
    // Changes the first item of that name, the one find returns; a new name is added, which fails
    // only on a full table.
    for (auto& it : items) {
        if (it.name == name) {
            it.value = std::string(value);
            return true;
        }
    }
    return add(name, value);
}

// ---- decoding

std::string url_decode(std::string_view text) {
    std::string s(text);
    // The '+' signs have to go first; done after the escapes, a decoded "%2B" would turn into a
    // blank too. "a+b%2Bc" gives "a b+c", as 2 * 16 + 11 = 43 is '+'.
    for (char& c : s)
        if (c == '+') c = ' ';
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' with fewer than two characters after it is kept as it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            int a = hex_value(static_cast<unsigned char>(s[i + 1]));
            int b = hex_value(static_cast<unsigned char>(s[i + 2]));
            r += static_cast<char>((16 * a + b) & 0xff);
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

bool item_secret(std::string_view name) {
    return ascii_lower(name).find("pass") != std::string::npos || name == "utoken" || name == "ctok";
}

std::string query_masked(std::string_view raw) {
    std::string r;
    size_t start = 0;
    while (start <= raw.size()) {
        size_t amp = raw.find('&', start);
        std::string_view piece = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        // The name is worked out by the steps query_read and store_item use, so an item is judged
        // by the name it will be stored under. "set_utoken=x" is tested as "utoken" and comes out
        // as "set_utoken=****".
        std::string_view p = starts_with(piece, "amp;") ? piece.substr(4) : piece;
        std::string dec = url_decode(p);
        std::string name = dec.substr(0, dec.find('='));
        if (size_t q = name.find('?'); q != std::string::npos) name = name.substr(q + 1);
        if (starts_with(name, "set_")) name.erase(0, 4);
        // Testing start as well keeps a '&' at the very beginning, where r is still empty.
        if (!r.empty() || start > 0) r += '&';
        if (item_secret(cut_nul(name))) {
            size_t eq = piece.find('=');
            r += std::string(eq == std::string_view::npos ? piece : piece.substr(0, eq)) + "=****";
        } else {
            r += piece;
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return r;
}

int query_read(request_context& ctx, std::string_view text) {
    if (text.empty()) return 1;
    // A text that is too long is refused as a whole, before any item is stored.
    if (text.size() > query_text_max) return 0;
    if (size_t nf = text.find("newframe="); nf != std::string_view::npos) {
        std::string docmd(text.substr(0, nf));
        // Skips the 9 characters of "newframe=" and a value of one character:
        // "cmd=show&newframe=1&page=x" leaves "cmd=show&&page=x" in docmd.
        if (nf + 10 < text.size()) docmd += text.substr(nf + 10);
        var_set_request(ctx, "docmd", docmd);
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        size_t end = amp == std::string_view::npos ? text.size() : amp;
        // One past the end stops the loop, while a text ending in '&' still yields a last empty
        // piece.
        size_t next = amp == std::string_view::npos ? text.size() + 1 : amp + 1;
        // A piece over the limit is cut there, and the rest is read as a further piece of its own.
        if (end - start > query_piece_max) {
            end = start + query_piece_max;
            next = end + 1;  // the character at the cut is dropped
        }
        std::string_view piece = text.substr(start, end - start);
        // Splitting a link written with "&amp;" leaves "amp;" at the start of the next piece;
        // error_page builds its frame command in that form.
        if (starts_with(piece, "amp;")) piece.remove_prefix(4);
        std::string dec = url_decode(piece);
        size_t eq = dec.find('=');
        std::string name = dec.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : dec.substr(eq + 1);
        if (name.size() > item_name_max) name.resize(item_name_max);
        // Text up to a '?' is dropped, so "page?cmd=show" gives the item "cmd".
        if (size_t q = name.find('?'); q != std::string::npos) name = name.substr(q + 1);
        if (ctx.items.query.count() >= cgi_items_max) break;
        store_item(ctx, ctx.items.query, std::move(name), std::move(value));
        start = next;
        if (start > text.size()) break;
    }
    return 1;
}

int form_read(request_context& ctx) {
    const char* ct = std::getenv("CONTENT_TYPE");
    const char* cl = std::getenv("CONTENT_LENGTH");
    // A missing CONTENT_LENGTH counts as 0, and then no body is read.
    return form_read_body(ctx, ctx.env.input, ct ? ct : "", cl ? dec_long(cl) : 0);
}

int form_read_body(request_context& ctx, std::FILE* in, std::string_view content_type, long length) {
    if (length < 0) length = 0;
    bool log_form = log_word(ctx, "form");
    if (content_type.find("multipart/form-data") != std::string_view::npos) {
        multipart_reader r(ctx, in, length, ini_true(ctx.ini, setting::text_stdin), log_form);
        return r.run(content_type);
    }
    if (log_form)
        debug_log(ctx, "Form content (%.*s)\n", static_cast<int>(content_type.size()), content_type.data());
    body_reader body(in, length);
    bool at_end = false;
    while (body.remaining() > 0 && !at_end) {
        if (ctx.items.form.count() >= cgi_items_max) {
            debug_log(ctx, "Too many entries in form ignoring rest");
            break;
        }
        std::string piece;
        if (!body.append_through(piece, '&', std::string::npos)) {
            at_end = true;
        } else if (piece.back() == '&') {
            piece.pop_back();
        } else if (body.remaining() > 0) {
            at_end = true;  // the stream ended before the body's length
        }
        std::string dec = url_decode(piece);
        size_t eq = dec.find('=');
        std::string name = dec.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : dec.substr(eq + 1);
        if (log_form) debug_log(ctx, "Form {%s}", item_secret(cut_nul(name)) ? (piece.substr(0, piece.find('=')) + "=****").c_str() : piece.c_str());
        std::erase(value, '\r');
        if (at_end && piece.empty()) break;
        store_item(ctx, ctx.items.form, std::move(name), std::move(value));
    }
    return 1;
}

void query_log(request_context& ctx) {
    int i = 0;
    for (const auto& it : ctx.items.query.items) {
        debug_log(ctx, "query_log: %d %s =  %s", i++, it.name.c_str(), item_secret(it.name) ? "****" : it.value.c_str());
    }
}

// ---- look-ups

const std::string& query_find(const request_context& ctx, std::string_view name) {
    const std::string* v = ctx.items.query.find(name);
    // An absent item and an empty one look the same here; nquery_find gives a null pointer for the
    // absent one.
    return v ? *v : empty_text;
}

const std::string* nquery_find(const request_context& ctx, std::string_view name) { return ctx.items.query.find(name); }

void query_put(request_context& ctx, std::string_view name, std::string_view value) { ctx.items.query.put(name, value); }

const std::string& form_find(const request_context& ctx, std::string_view name) {
    const std::string* v = ctx.items.form.find(name);
    // A form item hides the query item of the same name even when its value is empty.
    return v ? *v : query_find(ctx, name);
}

const std::string* nform_find(const request_context& ctx, std::string_view name) {
    const std::string* v = ctx.items.form.find(name);
    return v ? v : ctx.items.query.find(name);
}

void form_put(request_context& ctx, std::string_view name, std::string_view value) {
    // put fails only when the name is new and the table is full; an existing item can still be
    // changed.
    if (!ctx.items.form.put(name, value)) debug_log(ctx, "Too many entries in form_put ignoring rest");
}

namespace {
std::string numbered(std::string_view name, int n) {
    // The name is shortened before the number is added, so that a long name does not push the
    // number past the cut: "to" and 3 give "to3".
    std::string s = std::string(name.substr(0, 900)) + std::to_string(n);
    return s.substr(0, item_text_max);
}
}  // namespace

const std::string& form_find_n(const request_context& ctx, std::string_view name, int n) {
    return form_find(ctx, numbered(name, n));
}

const std::string& form_only_n(const request_context& ctx, std::string_view name, int n) {
    const std::string* v = ctx.items.form.find(std::string(name) + std::to_string(n));
    return v ? *v : empty_text;
}

bool form_on(const request_context& ctx, std::string_view name) {
    const std::string& v = form_find(ctx, name);
    // Looks for "on" or "ON" anywhere in the value; an absent item counts as off.
    return v.find("on") != std::string::npos || v.find("ON") != std::string::npos;
}

bool form_on_n(const request_context& ctx, std::string_view name, int n) {
    return form_find_n(ctx, name, n).find("on") != std::string::npos;
}

bool form_pressed(request_context& ctx, std::string_view name) {
    if (!form_find(ctx, name).empty()) {
        debug_log(ctx, "p=%.*s", static_cast<int>(name.size()), name.data());
        return true;
    }
    // An image button is sent by browsers as its click position, "name.x" and "name.y", and often
    // without the plain name.
    std::string x = std::string(name) + ".x";
    if (!form_find(ctx, x).empty()) {
        debug_log(ctx, "p=%s", x.c_str());
        return true;
    }
    return false;
}

const std::string* form_find_prefix(const request_context& ctx, std::string_view prefix) {
    // Returns the item's name, not its value, and searches the form only.
    for (const auto& it : ctx.items.form.items)
        if (starts_with(it.name, prefix)) return &it.name;
    return nullptr;
}

size_t form_count(const request_context& ctx) { return ctx.items.form.count(); }

bool form_item_at(const request_context& ctx, size_t i, std::string& name, std::string& value) {
    // Past the last item the result is false and name and value stay as they were, which lets a
    // caller count up from 0 until it fails.
    if (i >= ctx.items.form.count()) return false;
    name = ctx.items.form.items[i].name.substr(0, item_text_max);
    value = ctx.items.form.items[i].value.substr(0, item_text_max);
    return true;
}

namespace {
std::vector<std::string> split_lines(std::string_view v) {
    std::vector<std::string> r;
    size_t b = 0;
    while (b < v.size()) {
        size_t e = v.find_first_of("\r\n", b);
        if (e == std::string_view::npos) e = v.size();
        // CR and LF each end a line and empty lines are skipped, so "a\r\n\r\nb" gives "a" and
        // "b".
        if (e > b) r.emplace_back(v.substr(b, e - b));
        b = e + 1;
    }
    return r;
}
}  // namespace

bool form_lines(const request_context& ctx, std::string_view name, std::vector<std::string>& lines) {
    lines.clear();
    const std::string* v = nform_find(ctx, name);
    if (!v) return false;
    std::vector<std::string> l = split_lines(*v);
    // The lines come out in reverse order: "a\nb" gives "b", then "a".
    lines.assign(l.rbegin(), l.rend());
    return true;
}

std::vector<std::string> form_list(const request_context& ctx, std::string_view name) {
    // Takes the last form item of the name, where form_find takes the first.
    const std::string* last = nullptr;
    for (const auto& it : ctx.items.form.items)
        if (it.name == name) last = &it.value;
    return split_lines(last ? *last : query_find(ctx, name));
}

namespace {
int set_uvars(request_context& ctx, const cgi_table& t) {
    const std::string& prefix = ini_get(ctx.ini, setting::user_prefix);
    int n = 0;
    for (const auto& it : t.items) {
        // Only names with the configured prefix that also pass the name check may become
        // variables; the rest stay plain items. The result counts those set.
        if (!starts_with(it.name, prefix) || !user_var_name_ok(it.name)) continue;
        var_set_request(ctx, it.name, it.value);
        ++n;
    }
    return n;
}
}  // namespace

int form_set_uvars(request_context& ctx) { return set_uvars(ctx, ctx.items.form); }
int query_set_uvars(request_context& ctx) { return set_uvars(ctx, ctx.items.query); }

int form_clear_uvars(request_context& ctx) {
    const std::string* v = nform_find(ctx, "clear_uvars");
    if (!v) return 0;
    const std::string& prefix = ini_get(ctx.ini, setting::user_prefix);
    std::string text = *v;
    int n = 0;
    size_t b = 0;
    while (b < text.size()) {
        // Cuts at a comma or at a blank, whichever comes first; the empty word between the two in
        // "a, b" is skipped by the test below.
        size_t e = text.find_first_of(", ", b);
        if (e == std::string::npos) e = text.size();
        std::string word = text.substr(b, e - b);
        // The same test as in set_uvars, so a request can clear only names that it could also set.
        if (!word.empty() && starts_with(word, prefix) && user_var_name_ok(word)) {
            var_set(ctx, word, "");
            ++n;
        }
        b = e + 1;
    }
    return n;
}

// ---- upload slots

const std::string& upload_tmpname(const request_context& ctx, int slot) {
    return ctx.items.uploads[static_cast<size_t>(slot_index(slot))].temp_path;
}
const std::string& upload_type(const request_context& ctx, int slot) {
    return ctx.items.uploads[static_cast<size_t>(slot_index(slot))].content_type;
}
const std::string& upload_filename(const request_context& ctx, int slot) {
    return ctx.items.uploads[static_cast<size_t>(slot_index(slot))].client_name;
}
bool upload_filled(const request_context& ctx, int slot) {
    return ctx.items.uploads[static_cast<size_t>(slot_index(slot))].filled;
}
const std::string& upload_item(const request_context& ctx, int slot) {
    return ctx.items.uploads[static_cast<size_t>(slot_index(slot))].item;
}

void uploads_remove(request_context& ctx) {
    for (const std::string& p : ctx.items.upload_files) {
        ::unlink(p.c_str());
        // The file is gone, so the cleanup list must not keep its path.
        cleanup_forget_file(p);
    }
    ctx.items.upload_files.clear();
    for (auto& s : ctx.items.uploads) {
        s.filled = false;
        // An empty path makes open_slot_file create a new file the next time this slot is used,
        // instead of opening the deleted one.
        s.temp_path.clear();
    }
}

std::string upload_dir(const request_context& ctx) {
    const std::string& ta = ini_get(ctx.ini, setting::temp_area);
    return ta.empty() ? workarea_path(ctx, "") : ta;
}

namespace {

// A name mkstemp makes from the upload template: the prefix and letters or digits.
bool upload_file_name(std::string_view name) {
    const std::string_view prefix = upload_file_prefix;
    if (name.size() != prefix.size() + upload_file_random || !name.starts_with(prefix)) return false;
    for (char c : name.substr(prefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

int uploads_remove_stale(const request_context& ctx, std::time_t now) {
    const std::string dir = upload_dir(ctx);
    if (dir.empty()) return 0;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(d.get())) {
        if (!upload_file_name(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (now - st.st_mtime <= request_timeout_seconds) continue;
        if (::unlinkat(::dirfd(d.get()), e->d_name, 0) == 0) ++removed;
    }
    return removed;
}
