// The remove: the installed CGI found and its configuration loaded, then
// each part taken off after its own question: the CGI and its
// configuration, the WML copy, the images, the users' directories and the
// templates. One pass; nothing is saved afterwards.
#include "setup/wizard.h"

#include "lib/strings.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

ini_load_options product_config_load() {
    ini_load_options o;
    o.accept = [](std::string_view name, std::string_view) { return product_setting_name(name); };
    return o;
}

}  // namespace

int klremove_main(wizard& w) {
    const std::string prod = w.str(kv_prod_name);
    const bool family = product_family(prod);
    w.log.info("Removing " + prod + ", version " + w.str(kv_version));
    say(w, "\n" + dashes() + "\n");
    say(w, "Please answer the following questions so I can remove " + prod + " correctly from\nyour system\n");
    say(w, "You will be asked for directories then prompted to delete them\n");
    say_dialogue_notes(w);
    say(w, dashes() + "\n");
    bool ok = true;

    w.log.debug("Remove cgi");
    const std::string cgi_path = ask(w, 1, w.str(kv_cgi_path));
    w.set(kv_cgi_path, cgi_path);
    const std::string dir = strip_slash(cgi_path);
    while (!can_read_file(dir + "/" + w.str(kv_cgi_name) + ".cgi")) {
        say(w, "\nklsetup cannot find an old version of " + prod + " in this directory. If you\n");
        say(w, "have changed the name of the cgi, please enter the new name now. If there\n");
        say(w, "is no previous version of " + prod + ", please enter Q to quit");
        const std::string a = ask(w, 70, "");
        const std::string name = a.substr(0, a.find('.'));
        if (!wizard_name_ok(name)) {
            say(w, "Invalid name " + name + "\n");
            continue;
        }
        w.set(kv_cgi_name, name);
    }
    const std::string cgi_name = w.str(kv_cgi_name);
    if (w.values.load(dir + "/" + cgi_name + ".ini", product_config_load()) > 0) {
        // The remove's own first load of the saved answers beside the templates.
        (void)w.values.load(strip_slash(w.str(kv_templates)) + "/klsetup.dat", saved_answers_load(w));
        if (family) w.set(kv_templates, w.str(kv_install_dir));
    }
    // The configuration's own cgi_path is the program's URL, not this
    // directory; and the saved answers do not take back a typed name.
    w.set(kv_cgi_path, cgi_path);
    w.set(kv_cgi_name, cgi_name);

    for (int row : {kv_cgi_name, kv_wml_name}) {
        const std::string name = w.str(row);
        if (ask(w, 23, "YES", {name, cgi_path}) != "TRUE") continue;
        // The names always pass the name rule: no wildcard widens the pattern.
        if (wizard_name_ok(name)) ok = remove_matching(w, name + ".*", dir, false) && ok;
    }

    w.log.debug("Remove tqimg files");
    w.set(kv_tqimg_dir, ask(w, 3, w.str(kv_tqimg_dir)));
    const std::string images = strip_slash(w.str(kv_tqimg_dir));
    if (ask(w, 24, "NO", {"graphics and wav", images}) == "TRUE") {
        ok = remove_matching(w, "*.gif,*.jpg,*.wav", images, true) && ok;
        if (::rmdir(images.c_str()) != 0) show_error(w, "Cannot remove " + images + ": " + std::strerror(errno));
    }

    w.log.debug("Remove user files");
    if (w.values.str("workarea").empty()) w.set(kv_workarea, w.str(kv_templates));
    w.set(kv_workarea, ask(w, 16, w.str(kv_workarea)));
    const std::string work = w.str(kv_workarea);
    if (ask(w, 25, "NO", {work}) != "TRUE") {
        w.set(kv_del_users, "FALSE");
    } else {
        ok = remove_user_dirs(w, work) && ok;
    }

    say(w, "\n");
    w.log.debug("Remove template files");
    w.set(kv_templates, ask(w, 9, w.str(kv_templates)));
    const std::string templates = w.str(kv_templates);
    const std::string note =
        w.str(kv_workarea).starts_with(templates) ? "\n(This will not include any user information directories) " : "";
    if (ask(w, 26, "YES", {templates, note}) == "TRUE") {
        if (is_cwd(templates)) {
            ok = remove_work_files(w, "*") && ok;
            (void)::unlink(std::string(wizard_saved_file).c_str());
        } else {
            const std::string t = strip_slash(templates);
            ok = remove_matching(w, "*", t, true) && ok;
            if (::rmdir(t.c_str()) != 0) show_error(w, "Cannot remove " + t + ": " + std::strerror(errno));
        }
    }
    w.log.debug("Change action to remove");
    w.set(kv_action, "remove");
    return ok ? 1 : 0;
}
