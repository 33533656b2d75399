// Questions, help texts, console lines and the version probe.
#include "setup/wizard.h"

#include "lib/checks.h"
#include "lib/strings.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const ini_row klvalues_rows[kv_row_count] = {
    {"install_dir"}, {"wap_templates"}, {"wap_tqimg"}, {"templates"}, {"workarea"}, {"tqimg_dir"},
    {"cgi_name"}, {"cgi_path"}, {"version"}, {"prod_name"}, {"op_system"}, {"manual"}, {"bulletin_path"},
    {"wml"}, {"del_users"}, {"replace_tmplts"}, {"replace_ini"}, {"action"}, {"wml_name"},
    {"tpl_set", true, false, true}, {"wap_tpl_set", true, false, true}, {"pophost"}, {"imaphost"},
    {"smtphost"}, {"domain"}, {"tqimg"}, {"set", true}, {"body_add", true},
    {"allow_host_login", true, false, true}, {"kovrin"}, {"admin_email"}, {"log_lvl"},
    // Site secrets a product configuration holds: never stored, never shown.
    {"manager_password", false, true}, {"hide_key", false, true}, {"testweb_password", false, true},
    {"testweb2_password", false, true},
};
const ini_alias_pair klvalues_aliases[2] = {{"workarea", "templates"}, {"install_dir", "templates"}};

bool product_family(std::string_view prod) {
    const std::string p = ascii_lower(prod);
    return p == "ostrale" || p == "pellian";
}

wizard::wizard()
    : values([this](const std::string& t) { log.error(t); }, [this](const std::string& t) { log.debug(t); }) {}

void wizard::start_values() {
    values.clear();
    values.set_tables(klvalues_rows, klvalues_aliases);
}

void say(wizard& w, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), w.out);
    std::fflush(w.out);
}

std::string dashes(std::size_t n, char c) { return std::string(n, c); }

std::string fmt(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        const char c = format[++i];
        if (c == '%') {
            out += '%';
        } else if (c == 's' || c == 'd' || c == 'c') {
            if (arg != args.end()) out += *arg++;
        } else {
            out += '%';
            out += c;
        }
    }
    return out;
}

namespace {

std::string cut(std::string_view text) { return std::string(text.substr(0, wizard_text_max)); }

// One line of standard input, at most wizard_text_max characters (the rest
// of a longer line is the next read), cut at its first CR or LF; none at
// the end of input.
std::optional<std::string> read_reply(wizard& w) {
    char buf[wizard_text_max + 1];
    if (!std::fgets(buf, sizeof buf, w.in)) return std::nullopt;
    std::string s(buf);
    const std::size_t e = s.find_first_of("\r\n");
    if (e != std::string::npos) s.resize(e);
    return s;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void show_error(wizard& w, std::string_view text) {
    const std::string t = cut(text);
    say(w, "Error: " + t + "\n");
    w.log.error(t);
}

void show_info(wizard& w, std::string_view text) {
    const std::string t = cut(text);
    say(w, t + "\n");
    w.log.info(t);
}

void wizard_quit(wizard& w, int status) {
    w.log.close();
    std::fflush(w.out);
    std::exit(status);
}

int check_dir(wizard& w, std::string_view path) {
    if (path.empty()) {
        say(w, "No path given! ");
        return 1;
    }
    if (path[0] != '/') {
        say(w, "No root given! ");
        return 1;
    }
    return is_dir(std::string(path)) ? 0 : 3;
}

std::string ask(wizard& w, int number, std::string_view def_in, std::initializer_list<std::string_view> args) {
    const question& q = question_table[number];
    std::string def = cut(def_in);
    const std::string low = ascii_lower(def);
    const bool yes_no = low == "yes" || low == "no";
    if (low == "false") def = "NO";
    if (low == "true") def = "YES";
    if (def == "install") def = "1";
    else if (def == "upgrade") def = "2";
    else if (def == "remove" || def == "custom") def = "3";
    const std::string text = fmt(q.text, args);

    for (;;) {
        say(w, def.empty() ? "\n" + text + "? " : "\n" + text + "[" + def + "]? ");
        std::optional<std::string> reply = read_reply(w);
        if (!reply) {
            // The end of input: nobody is left to answer.
            say(w, "Please press enter to quit...\n");
            wizard_quit(w, 1);
        }
        std::string a = *reply;
        if (a.empty()) {
            if (def.empty() && w.empty_replies) return a;
            if (def.empty()) continue;
            a = def;
        }
        if (a == "q" || a == "Q") {
            say(w, "Please press enter to quit...\n");
            (void)read_reply(w);
            wizard_quit(w, 0);
        }
        if (a == "?") {
            show_help(w, q.help_id);
            continue;
        }
        const std::string al = ascii_lower(a);
        if (al == "no" || a == "n" || a == "N") return "FALSE";
        if (al == "yes" || a == "y" || a == "Y") return "TRUE";
        if (yes_no) {
            say(w, "Please enter either \"YES\" or \"NO\"\n");
            continue;
        }
        if (q.flags & q_dir) {
            if (a[0] != '/') {
                say(w, "No root given! ");
                say(w, "please enter a directory from the root\n");
                continue;
            }
            if (is_dir(a)) return a;
            if (q.flags & q_may_miss) {
                show_info(w, a + " does not exist... klsetup will create it\n");
                return a;
            }
            say(w, a + " does not exist... please enter a valid directory\n");
            continue;
        }
        return a;
    }
}

std::string help_find(wizard& w, std::FILE* f, std::string_view id) {
    (void)w;
    std::string text;
    bool in_section = false;
    char buf[wizard_help_line_max + 1];
    std::rewind(f);
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        if (const std::size_t cr = line.find('\r'); cr != std::string::npos) line.erase(cr, 1);
        std::size_t lead = 0;
        while (lead < line.size() && line[lead] == '\t') ++lead;
        line.erase(0, lead);
        if (line.starts_with("#")) continue;
        if (!in_section) {
            if (line.starts_with("[") && std::string_view(line).substr(1).starts_with(id)) in_section = true;
            continue;
        }
        if (line.starts_with("[")) {
            if (!text.empty()) break;
            continue;
        }
        text += line;
    }
    if (text.ends_with("\n\n")) text.pop_back();
    if (text.empty()) text = "No specific help is available for this question.";
    return text;
}

bool show_help(wizard& w, std::string_view id) {
    std::FILE* f = std::fopen(std::string(wizard_help_file).c_str(), "r");
    if (!f) {
        show_error(w, "Help file not found\n");
        return false;
    }
    const std::string text = help_find(w, f, id);
    std::fclose(f);
    say(w, "\n" + text + "\n");
    say(w, "For more information, e-mail: " + w.support + "\n");
    return true;
}

bool wizard_name_ok(std::string_view name) { return name_ok(name); }

namespace {

// Root runs the probed program: it and the directory it is in must be
// root's (or this user's) and writable by no one else.
std::optional<std::string> untrusted(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::string(path) + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return path + " is not a regular file";
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return path + " is owned or writable by another user";
    return std::nullopt;
}

long long now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool get_cgi_version(wizard& w, int row) {
    const std::string prog = "./" + w.str(row) + ".cgi";
    w.log.error("Getting version from [" + prog + " -version]");
    auto fail = [&](const std::string& why) {
        w.log.error("Cannot obtain version information: " + why);
        return false;
    };
    if (!wizard_name_ok(w.str(row))) return fail("unusable program name " + w.str(row));
    if (auto why = untrusted(".")) return fail(*why);
    {
        struct stat st;
        if (::stat(prog.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(prog + " is not a regular file");
    }
    if (auto why = untrusted(prog)) return fail(*why);

    int out[2], status_pipe[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return fail(std::strerror(e));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        for (int fd : {out[0], out[1], status_pipe[0], status_pipe[1]}) ::close(fd);
        return fail(std::strerror(e));
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(null, 2);
        char arg0[wizard_text_max + 1];
        std::snprintf(arg0, sizeof arg0, "%s", prog.c_str());
        char arg1[] = "-version";
        char* argv[] = {arg0, arg1, nullptr};
        char env0[] = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
        char* envp[] = {env0, nullptr};
        ::execve(arg0, argv, envp);
        const int e = errno;
        (void)!::write(status_pipe[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(status_pipe[1]);
    std::string text;
    const long long deadline = now_ms() + wizard_version_seconds * 1000LL;
    bool timed_out = false;
    for (;;) {
        const long long left = deadline - now_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            timed_out = r == 0;
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(n),
                                                                         wizard_version_out_max - text.size())));
        if (text.size() >= wizard_version_out_max) break;
    }
    ::close(out[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int exec_err = 0;
    const bool exec_failed = ::read(status_pipe[0], &exec_err, sizeof exec_err) == sizeof exec_err;
    ::close(status_pipe[0]);
    int st = 0;
    if (!timed_out && exec_failed) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    if (timed_out) return fail(prog + " gave no answer within " + std::to_string(wizard_version_seconds) + " s");
    if (exec_failed) return fail(std::strerror(exec_err));

    // The output in pieces of ini_line_max characters, as lines.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        for (std::size_t p = pos; p < end || p == pos; p += ini_line_max) {
            std::string piece = text.substr(p, std::min(ini_line_max, end - p));
            if (piece.starts_with("Version:")) {
                const std::size_t v = piece.find('v', 8);
                if (v != std::string::npos) {
                    std::string version = piece.substr(v + 1);
                    if (const std::size_t e = version.find_first_of("\r\n"); e != std::string::npos) version.resize(e);
                    w.set(kv_version, version);
                    return true;
                }
            }
            if (end == pos) break;
        }
        pos = end + 1;
    }
    w.log.error("cannot find version");
    return false;
}

void ask_images_dir(wizard& w, int number, const std::string& prod) {
    std::string img = ask(w, number, w.str(kv_tqimg_dir));
    while (img == w.str(kv_templates)) {
        say(w, "For efficiency, " + prod + " now source graphic and wav files from an images directory\n");
        say(w, "that can be accessed from the cgi.\n");
        say(w, "Please enter a directory with such a path. For more information type '?' then press enter.\n");
        img = ask(w, number, w.str(kv_tqimg_dir));
    }
    w.set(kv_tqimg_dir, img);
}

void say_dialogue_notes(wizard& w) {
    say(w, "Notes: Defaults are shown [thus], just press enter to accept default\n");
    say(w, "       Type 'q' then press enter to quit at anytime\n");
    say(w, "       Type '?' then press enter at any time for help on a particular question\n");
    say(w, "       All directory names must be entered from the root\n");
    say(w, "       There will be the option to change any answers at the end\n");
}
