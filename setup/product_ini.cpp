// The product configuration the installed CGI reads, the mail-host
// questions, the images URL and the summary of answers.
#include "setup/wizard.h"

#include "lib/line_file.h"
#include "lib/setting_keys.h"
#include "lib/strings.h"

#include <cstring>

namespace {

struct managed {
    std::string_view prefix;
    bool family_only;  // dropped only for the template-set family and the WML copy
};
constexpr managed managed_names[] = {
    {"domain", false}, {"pophost", false}, {"imaphos", false}, {"smtphost", false}, {"templates", false},
    {"workarea", false}, {"tqimg", false}, {"bulletin_path", false}, {"tpl_set", true},
    {"allow_host_login", false},
};
// A host answered as "host:port" also gives the port line of its protocol.
constexpr std::string_view pop_port_line = "port";
constexpr std::string_view smtp_port_line = "smtp_port";

bool all_digits_dots(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

// "host:port" split; the port only when it is all digits.
std::pair<std::string, std::string> host_port(const std::string& v) {
    const std::size_t c = v.rfind(':');
    if (c == std::string::npos || c + 1 == v.size()) return {v, ""};
    for (std::size_t i = c + 1; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return {v, ""};
    return {v.substr(0, c), v.substr(c + 1)};
}

bool starts_with_name(std::string_view line, std::string_view name) {
    return line.starts_with(name) && (line.size() == name.size() || line[name.size()] == ' ' || line[name.size()] == '\t');
}

}  // namespace

bool product_setting_name(std::string_view name) {
    for (std::string_view n : setting_names)
        if (n == name) return true;
    return name == "imaphost" || name == "bulletin_path" || name == "allow_host_login" || name == "set";
}

bool ini_file_write(wizard& w, std::string_view product, const std::string& target) {
    const std::string prod(product);
    const std::string source = prod + ".ini";
    std::FILE* in = std::fopen(source.c_str(), "r");
    if (!in) {
        show_error(w, "Can't open " + source);
        return false;
    }
    const bool family_name = prod == "ostrale" || prod == "pellian" || prod == wizard_wml_product;
    const int detected = detect_product();
    const bool family_layout = detected == 3 || detected == 4;
    const auto [pop_host, pop_port] = host_port(w.str(prod == "ostrale" ? kv_imaphost : kv_pophost));
    const auto [smtp_host, smtp_port] = host_port(w.str(kv_smtphost));

    std::string text = "# " + source + " created by " + std::string(wizard_version) + " for " + prod + ", version " +
                       w.str(kv_version) + "\n\n";
    char buf[ini_line_max + 1];
    while (std::fgets(buf, sizeof buf, in)) {
        const std::string_view line = buf;
        bool drop = false;
        for (const managed& m : managed_names)
            if (line.starts_with(m.prefix) && (!m.family_only || family_name)) drop = true;
        if ((!pop_port.empty() && starts_with_name(line, pop_port_line)) ||
            (!smtp_port.empty() && starts_with_name(line, smtp_port_line)))
            drop = true;
        if (!drop) text += line;
    }
    std::fclose(in);
    const bool wml_family = prod == wizard_wml_product && family_layout;
    text += "\n\n";
    text += "domain " + w.str(kv_domain) + "\n";
    text += (prod == "ostrale" ? "imaphost " : "pophost ") + pop_host + "\n";
    if (!pop_port.empty()) text += std::string(pop_port_line) + " " + pop_port + "\n";
    text += "smtphost " + smtp_host + "\n";
    if (!smtp_port.empty()) text += std::string(smtp_port_line) + " " + smtp_port + "\n";
    text += "templates " + w.str(wml_family ? kv_wap_templates : kv_templates) + "\n";
    text += "workarea " + w.str(kv_workarea) + "\n";
    text += "tqimg " + w.str(wml_family ? kv_wap_tqimg : kv_tqimg) + "\n";
    if (!family_layout) {
        // The host the users' directories were named after stays: the one
        // an old configuration gave, else the host answered now.
        const std::string original = w.values.str("original_pophost");
        text += "# Never change the next line, even if you change pophost\n";
        const std::string& kept = w.original_pophost.empty() ? original : w.original_pophost;
        text += "original_pophost " + (kept.empty() ? pop_host : kept) + "\n";
    } else {
        text += "bulletin_path " + w.str(kv_bulletin_path) + "\n";
        const bool own_sets = prod == "ostrale" || prod == "pellian";
        for (const std::string& v : w.values.get_all(own_sets ? "tpl_set" : "wap_tpl_set")) text += "tpl_set " + v + "\n";
        for (const std::string& v : w.values.get_all("allow_host_login")) text += "allow_host_login " + v + "\n";
    }
    // The configuration can hold the site's secrets: the owner's group may
    // read it, nobody else.
    replace_options o;
    o.mode = mode_file;
    o.temp_prefix = std::string(wizard_temp_prefix);
    if (w.owner) o.owner = std::make_pair(w.owner->uid, w.owner->gid);
    o.owner_failed = [&w, &target](int err) { w.log.debug(target + " owner not changed, " + std::strerror(err)); };
    if (!replace_file(target, text, o)) {
        show_error(w, "Can't open " + target);
        return false;
    }
    do_copy(w, target, w.str(kv_templates), true);
    return true;
}

void ini_questions(wizard& w, bool first_pass) {
    w.log.debug("ini questions");
    w.set(kv_domain, ask(w, 46, w.str(kv_domain)));
    if (first_pass) {
        const std::string d = w.str(kv_domain);
        const std::string host = all_digits_dots(d) ? d : "mail." + d;
        w.set(kv_pophost, host);
        w.set(kv_imaphost, host);
        w.set(kv_smtphost, host);
    }
    const std::string prod = ascii_lower(w.str(kv_prod_name));
    if (prod == "ostrale")
        w.set(kv_imaphost, ask(w, 48, w.str(kv_imaphost)));
    else
        w.set(kv_pophost, ask(w, 47, w.str(kv_pophost)));
    w.set(kv_smtphost, w.str(prod == "ostrale" ? kv_imaphost : kv_pophost));
    if (product_family(prod)) {
        if (ask(w, 57, "no", {prod == "ostrale" ? "IMAP" : "POP3"}) == "TRUE") {
            std::fputs("Enter a host and press enter, enter a . to finish\n", w.out);
            std::fflush(w.out);
            char buf[wizard_host_line_max + 1];
            while (std::fgets(buf, sizeof buf, w.in)) {
                std::string line(buf);
                while (!line.empty() && std::strchr("\r\n\t ", line.back())) line.pop_back();
                if (line == ".") break;
                if (!line.empty()) w.values.add("allow_host_login", line);
            }
        }
    }
    w.set(kv_smtphost, ask(w, 49, w.str(kv_smtphost)));
}

std::string images_url(const wizard& w, std::string_view images_dir) {
    std::string a = w.str(kv_cgi_path);
    const std::size_t fa = a.find('/');
    a = fa == std::string::npos ? "" : a.substr(fa);
    if (!a.empty() && a.back() == '/') a.pop_back();
    std::string_view b = images_dir;
    const std::size_t fb = b.find('/');
    b = fb == std::string_view::npos ? std::string_view{} : b.substr(fb);
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] == '/' && b.starts_with(std::string_view(a).substr(0, i))) ++n;
    ++n;
    std::size_t pos = 0;
    for (int k = 0; k < n; ++k) {
        const std::size_t s = b.find('/', pos);
        if (s == std::string_view::npos) return "/";
        pos = s + 1;
    }
    return "/" + std::string(b.substr(pos));
}

bool summary_show(wizard& w) {
    const std::string prod = w.str(kv_prod_name);
    const bool ostrale = ascii_lower(prod) == "ostrale";
    say(w, "\n\n" + dashes() + "\n");
    say(w, "klsetup is ready to " + w.str(kv_action) + " " + prod + ", to version " + w.summary_version +
               "\nusing the following answers:\n\n");
    say(w, "Directories\n");
    say(w, "webserver directory: " + w.str(kv_cgi_path) + "\n");
    say(w, "images directory:    " + w.str(kv_tqimg_dir) + "\n");
    say(w, "templates directory: " + w.str(kv_templates) + "\n");
    if (ostrale) say(w, "manuals directory:   " + w.str(kv_manual) + "\n\n");
    if (w.str(kv_action) == "upgrade") {
        say(w, "Rules\n");
        say(w, w.str(kv_replace_tmplts) == "TRUE" ? "templates WILL be overwritten\n\n"
                                                   : "templates WILL NOT be overwritten\n\n");
        say(w, w.str(kv_replace_ini) == "TRUE" ? "ini file WILL be overwritten using the following "
                                                : "ini file WILL NOT be overwritten\n\n");
    }
    if (w.str(kv_replace_ini) == "TRUE") {
        say(w, "ini file settings\n");
        if (ostrale)
            say(w, "imap host:           " + w.str(kv_imaphost) + "\n");
        else
            say(w, "pop host:            " + w.str(kv_pophost) + "\n");
        say(w, "smtp host:           " + w.str(kv_smtphost) + "\n");
        say(w, "domain name:         " + w.str(kv_domain) + "\n");
        say(w, "relative images URL: " + w.str(kv_tqimg) + "\n\n");
    }
    return ask(w, 27, "NO") != "FALSE";
}
