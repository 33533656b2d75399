// Fuzz target of the template engine: the input is a template text, then
// after each NUL byte the value of one variable (v0, v1, ...). The first
// value byte of an input that starts with '!' switches WML mode on and the
// separator "||" too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_quiet.h"
#include "web/page/escape.h"
#include "web/page/text_html.h"
#include "web/page/script_filter.h"
#include "web/page/template.h"

namespace {

std::string temp_dir() {
    static std::string dir = [] {
        char buf[] = "/tmp/qb_fuzz_tpl_XXXXXX";
        const char* d = mkdtemp(buf);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::size_t nul = in.find('\0');
    std::string tpl = in.substr(0, nul);
    std::vector<std::string> values;
    while (nul != std::string::npos) {
        std::size_t next = in.find('\0', nul + 1);
        values.push_back(in.substr(nul + 1, next == std::string::npos ? std::string::npos : next - nul - 1));
        nul = next;
    }
    const bool wml = !tpl.empty() && tpl[0] == '!';
    // A page that includes itself twice renders 2^16 times at the nesting
    // cap: legal, but it only slows the fuzzer down.
    std::size_t first = tpl.find("include");
    if (first != std::string::npos && tpl.find("include", first + 1) != std::string::npos) return 0;

    const std::string dir = temp_dir();
    for (const char* name : {"/main.tpl", "/main.wml"}) {
        std::FILE* f = std::fopen((dir + name).c_str(), "wb");
        if (!f) return 0;
        std::fwrite(tpl.data(), 1, tpl.size(), f);
        std::fclose(f);
    }

    std::string out;
    tpl_engine* self = nullptr;
    tpl_host h;
    h.write = [&](std::string_view t) { out += t; };
    h.setting = [&](setting key) -> std::string {
        const std::string_view n = setting_name(key);
        if (n == "templates") return dir;
        if (n == "separator" && wml) return "||";
        return {};
    };
    h.wml_mode = [&] { return wml; };
    h.session_passed = [] { return true; };
    h.abk_load = [](std::string_view b) { return std::string(b) + " <x@y>"; };
    h.render_list = [&](const std::string& block) {
        for (int i = 0; i < 3; ++i) out += self->tpl_subst_vars(block);
    };
    h.spawn = [](const std::vector<std::string>& argv) {
        tpl_do_result r;
        r.started = true;
        for (const auto& a : argv) r.lines.push_back(a + "\n");
        return r;
    };
    fuzz_quiet_reports();
    escape_reset();
    tpl_engine e(h);
    self = &e;
    e.install_escape_hooks();
    for (std::size_t i = 0; i < values.size() && i < 8; ++i) {
        e.var_set("v" + std::to_string(i), values[i]);
        e.var_set_request("r" + std::to_string(i), values[i]);
    }
    e.tpl_show("main");
    for (const auto& v : values) {
        (void)script_check(v);
        std::string t = html_escape_body(v);
        (void)html_show_text(v);
        (void)html_wrap_text(t);
    }
    return 0;
}
