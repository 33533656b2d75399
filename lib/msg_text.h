// A message for the user as a value: an untranslated key (a printf
// format, the key of the translation table in lib/lang.h) and its
// arguments in order, each marked as the program's own text or as outside
// text (from a request, a message or a server), whether the key passes the
// translation table, and whether it is shown at once through the error log
// rather than kept as the page's pending error. The modules below the web
// layer return their failures in this form; the web layer translates,
// escapes the outside arguments for the page and shows it in one place
// (web/core/msg_show.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct msg_text {
    struct arg {
        std::string text;
        bool outside = true;
    };
    std::string key;
    std::vector<arg> args;
    bool translate = true;       // the key passes the translation table
    bool error_log = false;      // shown at once through the error log, not the pending error
    // The key (or its translation by translate_fn) with each conversion
    // replaced by its argument, a precision ("%.200s") cutting it as printf
    // would; outside arguments pass `escape` when given.
    std::string render(const std::function<std::string(std::string_view)>& translate_fn = {},
                       const std::function<std::string(std::string_view)>& escape = {}) const;
    bool empty() const { return key.empty(); }
};

// A message: key, arguments (outside ones are escaped when shown), translated or not.
msg_text msg_text_of(std::string key, std::vector<msg_text::arg> args = {}, bool translate = true);
msg_text::arg msg_arg_outside(std::string text);  // from a request, a message or a server
msg_text::arg msg_arg_inside(std::string text);   // the program's own text
msg_text::arg msg_arg_number(long n);
