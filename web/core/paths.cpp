#include "web/core/paths.h"


#include "lib/strings.h"
#include "web/core/line_file.h"
#include "web/core/request_context.h"

const char* const builtin_advert = "Quorbane 2.8e web mail";

namespace {

std::string join(std::string_view root, std::string_view name) {
    std::string r(root);
    if (!r.empty() && r.back() != '/' && r.back() != '\\') r += '/';
    r += name;
    return r.substr(0, path_max_text);
}

std::string slashes(std::string s) { return path_slashes(s); }

std::string work_root(const request_context& ctx) {
    const std::string& w = ini_get(ctx.ini, setting::workarea);
    return w.empty() ? ini_get(ctx.ini, setting::templates) : w;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string workarea_path(const request_context& ctx, std::string_view name) {
    return slashes(join(work_root(ctx), name));
}

std::string tpl_file_path(request_context& ctx, std::string_view name) { return join(tpl_dir(ctx), name); }

std::string dir_file_path(const request_context& ctx, std::string_view dir, std::string_view name) {
    return slashes(join(dir.empty() ? work_root(ctx) : std::string(dir), name));
}

std::string res_value(request_context& ctx, std::string_view name) {
    line_file f(tpl_file_path(ctx, "res.dat"));
    if (!f) return name == "advert" ? builtin_advert : "";
    std::string line;
    while (f.next(line)) {
        // A line longer than the limit is read in pieces, each taken as a line.
        for (size_t at = 0; at < line.size() || at == 0; at += res_line_max) {
            std::string piece = line.substr(at, res_line_max);
            bool last = at + res_line_max >= line.size();
            if (last && !piece.empty() && piece.back() == '\r') piece.pop_back();
            size_t colon = piece.find(':');
            if (colon != std::string::npos && std::string_view(piece).substr(0, colon) == name) {
                std::string v = piece.substr(colon + 1);
                return v.empty() ? "noaddress" : v;
            }
            if (line.empty()) break;
        }
    }
    return "";
}

std::string url_bang_escape(std::string_view text, size_t n) {
    std::string r;
    for (char c : text) {
        const char* e = nullptr;
        switch (c) {
        case '&': e = "!26"; break;
        case '!': e = "!21"; break;
        case '%': e = "!25"; break;
        case '+': e = "!2B"; break;
        case '#': e = "!23"; break;
        default: break;
        }
        std::string_view piece = e ? std::string_view(e) : std::string_view(&c, 1);
        if (n == 0 || r.size() + piece.size() > n - 1) break;
        r += piece;
    }
    return r;
}

std::string url_bang_unescape(std::string_view text) {
    std::string r;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '!' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            r += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            r += text[i];
        }
    }
    return r;
}
