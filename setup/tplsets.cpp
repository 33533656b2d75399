// Template sets: the registration of a tree's sets as template-set lines,
// the default set first.
#include "setup/wizard.h"

#include "lib/strings.h"

#include <sys/stat.h>

namespace {

// The blank-separated words of a text.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::vector<std::string> ini_take_all(wizard& w, std::string_view name) {
    std::vector<std::string> out = w.values.get_all(name);
    w.values.remove_all(name);
    return out;
}

std::optional<std::string> tplset_register(wizard& w, const std::string& source, std::string& url) {
    const std::string list = source.find("wap") != std::string::npos ? "wap_tpl_set" : "tpl_set";
    int def = 1, counter = 1;
    for (const std::string& e : wild_find_dir(w, source, "*")) {
        if (e == "common") continue;
        struct stat st;
        if (::lstat((strip_slash(source) + "/" + e).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string lower = ascii_lower(e);
        if (lower == "marble" || lower == "wml") def = counter;
        w.values.add(list, std::to_string(counter) + " " + w.str(kv_templates) + "/" + e + " " + w.str(kv_tqimg) +
                               "/" + e + " " + e + " Set");
        ++counter;
    }
    w.set(kv_install_dir, w.str(kv_templates));
    const std::vector<std::string> taken = ini_take_all(w, list);
    const char digit = std::to_string(def)[0];
    std::optional<std::string> result;
    std::size_t first = taken.size();
    // The default's line is found by its first digit only: a default numbered 10 or more finds none.
    for (std::size_t i = 0; def < 10 && i < taken.size(); ++i)
        if (taken[i].starts_with(digit)) {
            first = i;
            break;
        }
    if (first < taken.size()) {
        w.values.add(list, taken[first]);
        const std::vector<std::string> words = words_of(taken[first]);
        if (words.size() > 1) result = words[1];
        if (words.size() > 2) url = words[2].substr(0, wizard_text_max);
    }
    for (std::size_t i = 0; i < taken.size(); ++i)
        if (i != first) w.values.add(list, taken[i]);
    return result;
}
