/*
 * Builds a message as a value and later turns it into text. render chooses the format, either the
 * key itself or its translation, and substitute walks that format once, taking the arguments in
 * order. Inserted arguments are not scanned again, so a percent sign inside one stays as it is.
 */
#include "lib/msg_text.h"

#include <cstdlib>
#include <cstring>

namespace {

// Replaces each printf conversion of the format by the next argument.
std::string substitute(std::string_view format, const std::vector<msg_text::arg>& args,
                       const std::function<std::string(std::string_view)>& escape) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0123456789.*hlLqjzt", format[j])) ++j;
        // A format that ends inside a conversion stops here: "50%" gives "50".
        if (j >= format.size()) break;
        if (next < args.size()) {
            const msg_text::arg& a = args[next];
            std::string text = a.text;
            // A precision ("%.200s") cuts the argument as printf would.
            std::size_t dot = format.substr(i, j - i).find('.');
            if (dot != std::string_view::npos && format[j] == 's') {
                // For "%.5s" the digits between dot and letter give 5; "%.s" leaves no digits,
                // which reads as 0 and drops the text. The cut comes before escaping, so it counts
                // raw characters and cannot split an escape sequence.
                std::size_t cut = std::strtoul(std::string(format.substr(i + dot + 1, j - i - dot - 1)).c_str(), nullptr, 10);
                if (text.size() > cut) text.resize(cut);
            }
            out += a.outside && escape ? escape(text) : text;
        }
        // Counts even when the arguments have run out, so surplus conversions yield nothing.
        ++next;
        i = j;
    }
    return out;
}

}  // namespace

msg_text msg_text_of(std::string key, std::vector<msg_text::arg> args, bool translate) {
    msg_text t;
    t.key = std::move(key);
    t.args = std::move(args);
    t.translate = translate;
    return t;
}
msg_text::arg msg_arg_outside(std::string text) { return {std::move(text), true}; }
msg_text::arg msg_arg_inside(std::string text) { return {std::move(text), false}; }
msg_text::arg msg_arg_number(long n) { return {std::to_string(n), false}; }

std::string msg_text::render(const std::function<std::string(std::string_view)>& translate_fn,
                             const std::function<std::string(std::string_view)>& escape) const {
    std::string format = translate && translate_fn ? translate_fn(key) : key;
    return substitute(format, args, escape);
}
