// The customisation dialogue (see custom.h): the configuration backed up
// once before the first change, each change written back through the safe
// writer with the configuration's own mode and owner.
#include "setup/custom.h"

#include "lib/line_file.h"
#include "lib/strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view scroll_word = "scrollmessage";

std::string first_word(std::string_view v) { return std::string(v.substr(0, v.find_first_of(" \t"))); }

// The value after a set line's first word.
std::string after_word(std::string_view v) {
    const std::size_t s = v.find_first_of(" \t");
    return s == std::string_view::npos ? std::string() : std::string(v.substr(s + 1));
}

// '"', '&', '<' and '>' of a typed text inside the applet's value="..."
std::string attr_escape(std::string_view t) {
    std::string out;
    for (char c : t) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string attr_unescape(std::string_view t) {
    static constexpr std::pair<std::string_view, char> ents[] = {
        {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    for (std::size_t i = 0; i < t.size();) {
        bool done = false;
        for (const auto& [e, c] : ents) {
            if (t.substr(i).starts_with(e)) {
                out += c;
                i += e.size();
                done = true;
                break;
            }
        }
        if (!done) out += t[i++];
    }
    return out;
}

int leading_number(std::string_view t) {
    int n = 0;
    for (std::size_t i = 0; i < t.size() && t[i] >= '0' && t[i] <= '9' && n < 100000000; ++i) n = n * 10 + (t[i] - '0');
    return n;
}

bool backup(wizard& w, const custom_ctx& c, const std::string& name) {
    say(w, "\nBacking up origionals");
    const std::string ini = strip_slash(c.cgi_path) + "/" + c.cgi_name + ".ini";
    if (copy_plain_file(w, ini, name, true, mode_file)) {
        say(w, "\nA copy of your " + c.cgi_name + ".ini file has been saved as " + name + "\n");
        w.log.info(name + " copied");
        return true;
    }
    show_error(w, "your " + c.cgi_name + ".ini file has not been saved");
    w.log.info(name + " not copied");
    return false;
}

// Repeats the editing while question 27 is not answered NO.
bool again(wizard& w) { return ask(w, 27, "NO") != "FALSE"; }

int custom_picture(wizard& w, custom_ctx& c, std::string_view word, std::string_view builtin) {
    std::string file(builtin);
    for (const std::string& v : c.sets) {
        if (!v.starts_with(word)) continue;
        // Only a plain name from the configuration, never a path out of the images directory.
        const std::string last = last_word(v);
        if (wizard_name_ok(last)) file = last;
        break;
    }
    const std::string def = strip_slash(c.tqimg_dir) + "/" + file;
    std::string path = ask(w, 59, def, {word});
    while (!can_read_file(path)) {
        show_error(w, "cannot find " + path + "\n");
        path = ask(w, 59, def, {word});
    }
    if (!do_copy(w, path, c.tqimg_dir, true)) return 0;
    set_replace(c.sets, word, {path_file(path)});
    return 1;
}

std::vector<std::string> ask_list(wizard& w, const std::vector<std::string>& old, int number, bool urls,
                                  const std::vector<std::string>& messages, std::vector<std::string>& paired) {
    std::vector<std::string> out, pair_out;
    if (urls) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const std::string a = ask(w, number, i < old.size() ? old[i] : "", {messages[i]});
            out.push_back(a == "[del]" ? "" : a);
        }
        return out;
    }
    const bool saved = w.empty_replies;
    w.empty_replies = true;  // Enter without a default ends the list
    for (std::size_t i = 0;; ++i) {
        const std::string a = ask(w, number, i < old.size() ? old[i] : "", {std::to_string(i)});
        if (a.empty()) break;
        if (a == "[del]") continue;
        out.push_back(a);
        pair_out.push_back(i < paired.size() ? paired[i] : "");
    }
    w.empty_replies = saved;
    paired = pair_out;
    return out;
}

}  // namespace

bool set_replace(std::vector<std::string>& values, std::optional<std::string_view> word,
                 const std::vector<std::string>& lines) {
    if (lines.empty()) return false;
    if (!word) {
        values = lines;
        return true;
    }
    std::vector<std::string> kept;
    for (std::string& v : values)
        if (first_word(v) != *word) kept.push_back(std::move(v));
    for (const std::string& l : lines) kept.push_back(std::string(*word) + " " + l);
    values = std::move(kept);
    return true;
}

std::string last_word(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    const std::size_t s = text.find_last_of(" \t");
    return std::string(s == std::string_view::npos ? text : text.substr(s + 1));
}

bool is_size_value(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == 0) return false;
    if (i < t.size() && t[i] == '%') ++i;
    return i == t.size();
}

int answer_value(std::string_view t) {
    if (t == "TRUE" || t == "up") return 1;
    if (t == "FALSE" || t == "left") return 0;
    if (!t.empty() && t.back() >= '0' && t.back() <= '9') return leading_number(t);
    return -1;
}

std::string yes_no_name(int flag) { return flag ? "YES" : "NO"; }

std::string scroller_text(const scroller& s) {
    std::string out = "<applet code=\"Scrolltext.class\" width = " + s.width + " height = " + s.height + ">";
    for (std::size_t i = 0; i < s.messages.size(); ++i) {
        const std::string n = std::to_string(i);
        out += "<param name=\"scrollmessage" + n + "\" value=\"" + attr_escape(s.messages[i]) + "\">";
        if (i < s.urls.size() && !s.urls[i].empty())
            out += "<param name=\"scrollurl" + n + "\" value=\"" + attr_escape(s.urls[i]) + "\">";
    }
    out += "<param name=\"3DFrame\" value=\"" + std::to_string(s.frame3d) + "\"><param name=\"Shadow\" value=\"" +
           std::to_string(s.shadow) + "\"><param name=\"Scrolldirection\" value=\"" + std::to_string(s.direction) +
           "\"><param name=\"ScrollDelay\" value=\"" + std::to_string(s.delay) +
           "\"><param name=\"ScrollDelta\" value=\"" + std::to_string(s.delta) + "\"></applet>";
    return out;
}

void scroller_parse(scroller& s, const custom_ctx& c) {
    std::string text;
    for (const std::string& v : c.sets)
        if (first_word(v) == scroll_word) {
            text = after_word(v);
            break;
        }
    const std::string low = ascii_lower(text);
    auto size_after = [&](std::string_view key, std::string& into) {
        const std::size_t at = low.find(key);
        if (at == std::string::npos) return;
        std::size_t i = low.find('=', at);
        if (i == std::string::npos) return;
        ++i;
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t e = i;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
        if (e < text.size() && text[e] == '%') ++e;
        if (e > i) into = text.substr(i, e - i);
    };
    size_after("width", s.width);
    size_after("height", s.height);
    // Each param tag: its quoted name and value.
    auto quoted_after = [&](std::size_t from, std::string_view key, std::size_t limit) -> std::optional<std::string> {
        const std::size_t k = low.find(key, from);
        if (k == std::string::npos || k > limit) return std::nullopt;
        const std::size_t q = text.find('"', k + key.size());
        if (q == std::string::npos) return std::nullopt;
        const std::size_t e = text.find('"', q + 1);
        if (e == std::string::npos) return std::nullopt;
        return text.substr(q + 1, e - q - 1);
    };
    for (std::size_t p = low.find("<param"); p != std::string::npos; p = low.find("<param", p + 1)) {
        const std::size_t end = low.find('>', p);
        const std::size_t limit = end == std::string::npos ? low.size() : end;
        const auto name = quoted_after(p, "name=", limit);
        const auto value = quoted_after(p, "value=", limit);
        if (!name || !value) continue;
        const std::string n = ascii_lower(*name);
        if (n.starts_with(scroll_word)) {
            s.messages.push_back(attr_unescape(*value));
        } else if (n.find("scrollurl") != std::string::npos) {
            if (s.messages.empty()) continue;
            s.urls.resize(std::max(s.urls.size(), s.messages.size()));
            s.urls[s.messages.size() - 1] = attr_unescape(*value);
        } else if (n == "3dframe") {
            s.frame3d = leading_number(*value);
        } else if (n == "shadow") {
            s.shadow = leading_number(*value);
        } else if (n == "scrolldirection") {
            s.direction = leading_number(*value);
        } else if (n == "scrolldelay") {
            s.delay = leading_number(*value);
        } else if (n == "scrolldelta") {
            s.delta = leading_number(*value);
        }
    }
    s.urls.resize(std::max(s.urls.size(), s.messages.size()));
}

std::string ini_write_wrapped(std::string_view text) {
    if (text.size() <= custom_line_max) return std::string(text) + "\n";
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string out;
    while (text.size() > custom_piece_max) {
        // The reader drops a line's leading blanks: the cut moves back until
        // the next piece starts with another character.
        std::size_t cut = custom_piece_max;
        while (cut > 1 && blank(text[cut])) --cut;
        if (blank(text[cut])) cut = custom_piece_max;
        out += std::string(text.substr(0, cut)) + " /\n";
        text.remove_prefix(cut);
    }
    out += std::string(text) + "\n";
    return out;
}

std::string ini_rewrite_text(std::string_view old_text, const custom_ctx& c) {
    std::string out;
    bool continued = false;
    for (std::size_t pos = 0; pos < old_text.size();) {
        const std::size_t nl = old_text.find('\n', pos);
        std::size_t len = nl == std::string_view::npos ? old_text.size() - pos : nl - pos + 1;
        len = std::min(len, ini_line_max);
        const std::string_view line = old_text.substr(pos, len);
        pos += len;
        const std::string_view name = line.substr(0, line.find_first_of(" \t\r\n"));
        const bool skip = continued || name == "set" || name == "body_add";
        if (!skip) {
            out += line;
            continue;
        }
        std::string_view t = line;
        while (!t.empty() && std::strchr(" \t\r\n", t.back())) t.remove_suffix(1);
        continued = t.ends_with(" /");
    }
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    for (const std::string& v : c.sets) out += ini_write_wrapped("set " + v);
    for (const std::string& v : c.body_adds) out += ini_write_wrapped("body_add " + v);
    return out;
}

bool ini_file_rewrite(wizard& w, const custom_ctx& c) {
    const std::string dir = strip_slash(c.cgi_path);
    const std::string name = c.cgi_name + ".ini";
    const std::string path = dir + "/" + name;
    const int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        show_error(w, "Cannot find file " + path + ", " + std::strerror(errno));
        return false;
    }
    const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = fd < 0 ? errno : EINVAL;
        if (fd >= 0) ::close(fd);
        ::close(dfd);
        show_error(w, "Cannot find file " + path + ", " + std::strerror(e));
        return false;
    }
    std::string text;
    char buf[wizard_copy_block];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    replace_options o;
    o.temp_prefix = std::string(wizard_temp_prefix);
    o.mode = st.st_mode & 07777;
    o.owner = std::make_pair(st.st_uid, st.st_gid);
    const replace_result r = replace_file_at(dfd, name, ini_rewrite_text(text, c), o);
    ::close(dfd);
    if (!r) {
        show_error(w, "Cannot find file " + dir + "/" + std::string(wizard_temp_prefix) + "*, " + std::strerror(r.err));
        return false;
    }
    return true;
}

int custom_background(wizard& w, custom_ctx& c) { return custom_picture(w, c, "background", "brback.jpg"); }
int custom_logo(wizard& w, custom_ctx& c) { return custom_picture(w, c, "logo", "brisel.gif"); }

int custom_scroller(wizard& w, custom_ctx& c) {
    scroller s;
    scroller_parse(s, c);
    for (;;) {
        say(w, "\n(Press enter to continue, or \"[del]\" to delete a message.)");
        std::vector<std::string> urls = s.urls;
        s.messages = ask_list(w, s.messages, 60, false, {}, urls);
        s.urls = urls;
        if (again(w)) continue;
        if (!s.messages.empty()) break;
        if (ask(w, 68, "NO", {scroll_word}) == "TRUE") {
            std::vector<std::string> kept;
            for (std::string& v : c.sets)
                if (first_word(v) != scroll_word) kept.push_back(std::move(v));
            c.sets = std::move(kept);
            return 1;
        }
    }
    do {
        say(w, "\n(Press enter to continue, or \"[del]\" to delete a url.)");
        std::vector<std::string> none;
        s.urls = ask_list(w, s.urls, 61, true, s.messages, none);
    } while (again(w));
    auto size = [&](std::string_view what, std::string& into) {
        std::string a = ask(w, 62, into, {what});
        while (!is_size_value(a)) a = ask(w, 62, into, {what});
        into = a;
    };
    size("height", s.height);
    size("width", s.width);
    s.frame3d = std::max(0, answer_value(ask(w, 63, yes_no_name(s.frame3d))));
    s.shadow = std::max(0, answer_value(ask(w, 64, yes_no_name(s.shadow))));
    for (;;) {
        const int d = answer_value(ask(w, 65, s.direction == 1 ? "up" : "left"));
        if (d == 0 || d == 1) {
            s.direction = d;
            break;
        }
        say(w, "\nMust be either \"left\" or \"up\"");
    }
    s.delay = std::max(0, answer_value(ask(w, 66, std::to_string(s.delay))));
    s.delta = std::max(0, answer_value(ask(w, 67, std::to_string(s.delta))));
    set_replace(c.sets, scroll_word, {scroller_text(s)});
    return 1;
}

int custom_footer(wizard& w, custom_ctx& c) {
    std::vector<std::string> old = c.body_adds;
    std::vector<std::string> lines;
    bool remove = false, first = true;
    const bool saved_empty = w.empty_replies;
    w.empty_replies = true;
    for (;;) {
        if (first) {
            say(w, "\n\n\n");
            say(w, "NOTE : This footer will be added to the end of every message sent.\n");
            say(w, "->Defaults are shown [thus], if no default is given a <return> will\n  insert a blank line.\n");
            say(w, "->Otherwise type [ins] to insert a blank line, [del] to remove a line,\n");
            say(w, "  type [save] to save & exit, type [remove] to remove all Email footers.\n");
        } else {
            say(w, "[ins] = insert blank line\t: [del] = delete line\n[remove] = remove footers\t: [save] = save and exit.\n");
        }
        first = false;
        lines.clear();
        std::size_t next = 0;
        bool inserted = false;
        for (int n = 0;; ++n) {
            const std::string def = next < old.size() ? old[next] : "";
            const std::string a = ask(w, 69, def, {std::to_string(n)});
            if (a == "[save]") break;
            if (a == "[remove]") {
                remove = true;
                break;
            }
            if (a == "[del]") {
                ++next;
                --n;
                inserted = false;
                continue;
            }
            if (a == "[ins]") {
                lines.push_back(" ");
                if (next < old.size()) lines.push_back(old[next]);
                inserted = true;
                continue;
            }
            if (inserted) {
                // The old line went in with the insertion: this reply adds nothing.
                inserted = false;
                ++next;
                continue;
            }
            lines.push_back(a.empty() ? " " : a);
            ++next;
        }
        if (remove) break;
        w.empty_replies = saved_empty;
        const bool more = again(w);
        w.empty_replies = true;
        if (!more) break;
        old = lines;
    }
    w.empty_replies = saved_empty;
    if (remove) {
        if (ask(w, 68, "NO", {"Email footer"}) == "TRUE") c.body_adds.clear();
        return 1;
    }
    set_replace(c.body_adds, std::nullopt, lines);
    return 1;
}

int klcustom_main(wizard& w) {
    w.log.debug("Action custom");
    w.set(kv_action, "custom");
    const std::string prod = w.str(kv_prod_name);
    if (product_family(prod)) {
        say(w, "Customise\n" + dashes() + "\n");
        say(w, "Sorry at present this utility does not customise Ostrale or Pellian templates\n");
        return 1;
    }
    say(w, "Customise\n" + dashes() + "\n");
    say(w, "Please answer the following questions so I can customize " + prod + " templates\n");
    say(w, "Notes: Defaults are shown [thus], just press enter to accept default\n");
    say(w, "       Type 'q' then press enter to quit at anytime\n");
    say(w, "       Type '?' then press enter at any time for help on a particular question\n");
    say(w, "       All directory names must be entered from the root\n");
    say(w, dashes());
    const std::string cgi_path = ask(w, 0, w.str(kv_cgi_path));
    w.set(kv_cgi_path, cgi_path);
    while (!can_read_file(strip_slash(cgi_path) + "/" + w.str(kv_cgi_name) + ".cgi")) {
        say(w, "\nklsetup cannot find a version of " + prod + " in this directory. If you\n");
        say(w, "have changed the name of the cgi, please enter the new name now. Otherwise");
        w.empty_replies = true;
        const std::string a = ask(w, 55, "");
        w.empty_replies = false;
        if (a.empty()) return 0;
        const std::string name = a.substr(0, a.find('.'));
        if (!wizard_name_ok(name)) {
            say(w, "Invalid name " + name + "\n");
            continue;
        }
        w.set(kv_cgi_name, name);
    }
    const std::string cgi_name = w.str(kv_cgi_name);
    ini_load_options o;
    o.accept = [](std::string_view name, std::string_view) { return product_setting_name(name); };
    w.values.load(strip_slash(cgi_path) + "/" + cgi_name + ".ini", o);
    // The configuration's cgi_path is the program's URL: the backup and the rewrite stay here.
    w.set(kv_cgi_path, cgi_path);
    w.set(kv_cgi_name, cgi_name);
    w.set(kv_tqimg_dir, ask(w, 7, w.str(kv_tqimg_dir)));
    const std::string backup_name = strip_slash(cgi_path) + "/" + cgi_name.substr(0, 4) + "_old.ini";
    custom_ctx c;
    c.sets = w.values.get_all("set");
    c.body_adds = w.values.get_all("body_add");
    c.tqimg_dir = w.str(kv_tqimg_dir);
    c.cgi_name = cgi_name;
    c.cgi_path = cgi_path;
    c.version = w.str(kv_version);
    c.prod_name = prod;
    bool backed_up = false;
    for (;;) {
        say(w, "\nOptions:\n");
        say(w, " 1 Modify background\n");
        say(w, " 2 Modify logo\n");
        say(w, " 3 Add / Modify scrolling advertisements\n");
        say(w, " 4 Modify email footer\n");
        say(w, " 5 Quit\n");
        const int n = std::atoi(ask(w, 43, "").c_str());
        if (n == 5) break;
        if (n < 1 || n > 4) {
            say(w, "That is not a valid choice, please choose again\n");
            continue;
        }
        if (!backed_up) backed_up = backup(w, c, backup_name);
        int r = 0;
        switch (n) {
        case 1: r = custom_background(w, c); break;
        case 2: r = custom_logo(w, c); break;
        case 3: r = custom_scroller(w, c); break;
        default: r = custom_footer(w, c); break;
        }
        if (r)
            show_info(w, "Operation Complete");
        else
            show_error(w, "cannot complete");
        ini_file_rewrite(w, c);
    }
    return 1;
}
