/*
 * Wires a tpl_host to the fields of tpl_fixture and supplies a small program runner for do
 * commands. The host's callbacks hold a pointer to the fixture and look at its fields when called,
 * so a test may change settings after make, and the fixture must stay where it is while the engine
 * lives. make puts translations and escape hooks back to a known state before the new engine
 * installs its own hooks. run_argv forks, reads the child's output through a pipe and splits it
 * into lines.
 */
#include "tests/unit/web/page/tpl_fixture.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/lang.h"

// argv needs at least the program, given as a path, since execve does not search PATH.
tpl_do_result run_argv(const std::vector<std::string>& argv) {
    tpl_do_result r;
    int out[2];
    if (pipe(out) != 0) {
        r.error = std::strerror(errno);
        return r;
    }
    std::vector<char*> av;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    char path_env[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path_env, nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        r.error = std::strerror(errno);
        return r;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execve(av[0], av.data(), envp);
        // _exit skips the exit handlers and the stdio buffers copied from the test process, which
        // exit would run and flush a second time.
        _exit(127);
    }
    // While the parent held a write end, read would not see the end of the output.
    close(out[1]);
    std::string data;
    char buf[4096];
    int wait_ms = tpl_do_first_wait * 1000;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        int n = poll(&p, 1, wait_ms);
        if (n == 0) {
            r.ended = tpl_do_result::end::timeout;
            break;
        }
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got <= 0) break;
        data.append(buf, static_cast<std::size_t>(got));
        // tpl_do_first_wait covers the first output; each later piece gets one second.
        wait_ms = 1000;
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // 127 is what the child returns when execve fails. With output present it counts as the
    // program's own status.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && data.empty()) {
        r.error = "cannot run " + argv[0];
        return r;
    }
    r.started = true;
    for (std::size_t i = 0; i < data.size();) {
        std::size_t nl = data.find('\n', i);
        // The newline stays with its line, and a last piece without one still counts: "a\nb" gives
        // "a\n" and "b".
        std::size_t e = nl == std::string::npos ? data.size() : nl + 1;
        r.lines.push_back(data.substr(i, e - i));
        i = e;
    }
    return r;
}

tpl_host tpl_fixture::host() {
    tpl_host h;
    h.write = [this](std::string_view t) { out += t; };
    h.send_header = [this] { ++headers; };
    h.page_shown = [this] { ++shown; };
    h.pending_error = [this] { return pending; };
    h.add_error = [this](const std::string& t) {
        log.push_back("pending: " + t);
        pending += t + "<br>";
    };
    h.error_message = [this](const std::string& t) { log.push_back("error: " + t); };
    h.line_break = [this] { return std::string(wml ? "<br/>" : "<br>"); };
    h.setting = [this](setting key) {
        const std::string_view n = setting_name(key);
        auto it = settings.find(n);
        return it == settings.end() ? std::string() : it->second;
    };
    h.tpl_dir = [this](int s) {
        auto it = dirs.find(s);
        return it == dirs.end() ? settings["templates"] : it->second;
    };
    h.workarea_path = [this](std::string_view n) { return settings["workarea"] + "/" + std::string(n); };
    h.wml_mode = [this] { return wml; };
    h.request_item = [this](std::string_view n) -> std::optional<std::string> {
        auto it = items.find(n);
        if (it == items.end()) return std::nullopt;
        return it->second;
    };
    h.process_followup = [this] { return followup; };
    h.session_passed = [this] { return session; };
    h.frames = [this] { return frames ? 1 : 0; };
    h.tpl_set = [this] { return set; };
    h.set_tpl_set = [this](int s) { set = s; };
    // make assigns engine only after the constructor has returned, so the engine must not call
    // this while it is being built.
    h.standard_vars = [this] { engine->var_set("std_done", "yes"); };
    h.show_item = [this](bool quote, std::string_view end) {
        out += "[show_item quote=" + std::to_string(quote) + " end=" + std::string(end == "\n" ? "\\n" : end) + "]";
    };
    h.render_list = [this](const std::string& block) {
        for (int i = 1; i <= rows; ++i) {
            engine->var_set("row", std::to_string(i));
            out += engine->tpl_subst_vars(block);
        }
    };
    h.render_folders = [this](const std::string& block) { out += "[folders:" + block + "]"; };
    h.render_rules = [this](const std::string& block) { out += "[rules:" + block + "]"; };
    h.abk_load = [](std::string_view book) { return "book " + std::string(book) + ": Jo <jo@x.org>\n"; };
    if (test_runner) h.spawn = run_argv;
    return h;
}

tpl_engine& tpl_fixture::make() {
    lang_off();
    escape_reset();
    engine = std::make_unique<tpl_engine>(host());
    engine->install_escape_hooks();
    return *engine;
}
