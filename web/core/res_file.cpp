#include "web/core/res_file.h"

#include "lib/line_file.h"
#include "web/core/paths.h"

const char* const builtin_advert = "Quorbane 2.8e web mail";

std::string res_value(request_context& ctx, std::string_view name) {
    line_file f(tpl_file_path(ctx, "res.dat"));
    // The built-in text covers only a failed open; a file lacking "advert" gives "".
    if (!f) return name == "advert" ? builtin_advert : "";
    std::string line;
    while (f.next(line)) {
        // A line longer than the limit is read in pieces, each taken as a line.
        for (size_t at = 0; at < line.size() || at == 0; at += res_line_max) {
            std::string piece = line.substr(at, res_line_max);
            bool last = at + res_line_max >= line.size();
            if (last && !piece.empty() && piece.back() == '\r') piece.pop_back();
            size_t colon = piece.find(':');
            // Split at the first colon: "a:b:c" gives "b:c" for a.
            if (colon != std::string::npos && std::string_view(piece).substr(0, colon) == name) {
                std::string v = piece.substr(colon + 1);
                // Keeps an empty value distinct from an absent name, which gives "".
                return v.empty() ? "noaddress" : v;
            }
            if (line.empty()) break;
        }
    }
    return "";
}
