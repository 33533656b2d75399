// The install: the questions until the summary is accepted, then the
// directories, the copies, the product configuration, the WML copy, the
// originals and the clean-up of the distribution.
#include "setup/wizard.h"

#include "lib/strings.h"

namespace {

void install_banner(wizard& w, const std::string& prod) {
    say(w, dashes() + "\n");
    say(w, "Please answer the following questions so I can setup " + prod + "\ncorrectly on your system\n");
    say_dialogue_notes(w);
    say(w, dashes() + "\n");
}

// Names a configuration or saved-answers file may give the dialogue.
ini_load_options product_config_load() {
    ini_load_options o;
    // Judges the name alone. load logs and skips a refused pair, and the file still counts as
    // loaded.
    o.accept = [](std::string_view name, std::string_view) { return product_setting_name(name); };
    return o;
}

}  // namespace

// Returns 0 when the user chooses to upgrade instead, and 1 once the summary is accepted. Answers
// are stored as they are given, so most questions offer the previous answer as the default on a
// further pass.
int install_questions(wizard& w) {
    bool first = true, loaded = false;
    const std::string prod = w.str(kv_prod_name);
    const bool family = product_family(prod);
    for (;;) {
        install_banner(w, prod);
        w.log.debug("CGI path");
        const std::string cgi_path = ask(w, 0, w.str(kv_cgi_path));
        w.set(kv_cgi_path, cgi_path);
        // Existing files are looked at on the first pass only; loading them again would overwrite
        // answers given since.
        if (first) {
            const std::string cgi = strip_slash(w.str(kv_cgi_path)) + "/" + w.str(kv_cgi_name);
            if (can_read_file(cgi + ".cgi")) {
                say(w, "\nklsetup has found an old version of " + prod + " in this directory");
                w.log.debug("switch to upgrade?");
                if (ask(w, 18, "YES") == "TRUE") return 0;
            }
            // Any result above 0 means the file was readable, even if no pair was accepted. The
            // saved answers are loaded second, so for a single-valued name they win over the
            // configuration.
            if (w.values.load(cgi + ".ini", product_config_load()) > 0) {
                w.log.debug("load klvalues from ini file");
                if (!loaded) {
                    w.log.debug("load klvalues from ini setting of templates directory");
                    if (w.values.load(strip_slash(w.str(kv_templates)) + "/klsetup.dat", saved_answers_load(w)) > 0)
                        loaded = true;
                }
            }
            // A loaded cgi_path is the configuration's URL, not the script
            // directory just answered.
            w.set(kv_cgi_path, cgi_path);
        }
        // Runs on every pass, so the templates question offers install_dir again rather than the
        // last answer. remove_all is used because a multi name may hold several pairs.
        if (family) {
            w.set(kv_templates, w.str(kv_install_dir));
            w.values.remove_all("tpl_set");
        }
        w.log.debug("Templates directory");
        w.set(kv_templates, ask(w, 10, w.str(kv_templates)));
        w.set(kv_workarea, w.str(kv_templates));
        if (family) {
            // With an empty templates answer the two defaults stay as they were instead of turning
            // into paths directly under the root.
            if (!w.str(kv_templates).empty()) {
                w.set(kv_manual, strip_slash(w.str(kv_templates)) + "/manuals");
                w.set(kv_bulletin_path, strip_slash(w.str(kv_templates)) + "/bulletins");
            }
            w.set(kv_manual, ask(w, 12, w.str(kv_manual)));
            w.set(kv_bulletin_path, ask(w, 13, w.str(kv_bulletin_path)));
        }
        w.log.debug("tqimg directory");
        ask_images_dir(w, 4, prod);
        // The first pass derives the default from the images directory just answered; later passes
        // offer the URL given before, so a correction is not lost.
        const std::string url_default = first ? images_url(w, w.str(kv_tqimg_dir)) : w.str(kv_tqimg);
        w.set(kv_tqimg, ask(w, 44, url_default));
        if (family) show_info(w, "Template-set trees are not built in this version of klsetup");
        ini_questions(w, first);
        w.log.debug("WML Support?");
        w.set(kv_wml, ask(w, 32, w.str(kv_wml), {w.str(kv_wml_name)}));
        if (w.str(kv_wml) == "TRUE" && can_open_dir("./wap")) {
            // The default set keeps its WML pages in tpl/: a distribution
            // without ./wap has no sets to register (and install_dir is not
            // pinned to this pass's templates answer).
            std::string wap_url;
            // When no directory comes back, both WAP settings keep their earlier values.
            if (const auto dir = tplset_register(w, "./wap", wap_url)) {
                w.set(kv_wap_templates, *dir);
                w.set(kv_wap_tqimg, wap_url);
            }
        }
        w.log.debug("Action install");
        // klinstall_main builds its progress line from this word plus an "s", giving "installs".
        // The upgrade answer above returns before it is set here.
        w.set(kv_action, "install");
        w.set(kv_replace_ini, "TRUE");
        w.set(kv_replace_tmplts, "TRUE");
        // A nonzero result from the summary sends the user through the questions again.
        if (!summary_show(w)) break;
        first = false;
    }
    return 1;
}

// Returns 1 on success and 0 on failure. A directory that cannot be created ends the run at once,
// while a failed copy only clears ok and the remaining steps still run.
int install_run(wizard& w) {
    get_owner_ids(w);
    const std::string prod = w.str(kv_prod_name);
    const bool family = product_family(prod);
    // Trailing slashes are stripped because the paths below are joined with "/".
    const std::string install_dir = strip_slash(w.str(kv_install_dir));
    const std::string cgi_path = strip_slash(w.str(kv_cgi_path));
    const std::string tqimg_dir = strip_slash(w.str(kv_tqimg_dir));
    if (!dir_create(w, install_dir, mode_dir)) return 0;
    if (family) {
        // The template-set family's trees (sets, manuals, bulletins) are not part of this version.
        show_error(w, "Installing " + prod + " (template-set trees) is not built in this version of klsetup");
        return 0;
    }
    if (!dir_create(w, tqimg_dir, mode_img_dir)) return 0;
    bool ok = true;

    w.log.debug("Copying template files");
    say(w, "\nCopying template files");
    // The copy stands to the left of && on purpose: with ok first, one failure would short-circuit
    // every later copy.
    ok = copy_wild(w, "*", install_dir, true) && ok;
    copy_into_sets(w, install_dir, "tpl_", "words.dat");
    ok = copy_dir_wild(w, "./tpl", "*", install_dir, true) && ok;
    w.log.debug("Copying graphic and wav files");
    say(w, "\nCopying graphic and wav files");
    for (const char* p : {"*.jpg", "*.wav", "*.gif"}) ok = copy_dir_wild(w, "./tpl", p, tqimg_dir, true) && ok;
    w.log.debug("Copy vbs and js files.");
    say(w, "\nCopying VBS and JS files");
    // An absent kind of file is no failure: nothing to copy.
    for (const char* p : {"*.vbs", "*.js"})
        if (!wild_find(w, p).empty()) ok = copy_wild(w, p, tqimg_dir, true) && ok;

    w.log.debug("Copying cgi files");
    say(w, "\nCopying cgi files");
    ok = copy_file_into(w, prod + ".cgi", cgi_path, true) && ok;

    w.log.debug("Creating ini file");
    say(w, "\nCreating " + prod + ".ini file");
    ok = ini_file_write(w, prod, cgi_path + "/" + prod + ".ini") && ok;

    // The WML side is the same script installed under a second name, with its own ini file next to
    // it under that name.
    if (w.str(kv_wml) == "TRUE") {
        const std::string wml = w.str(kv_wml_name);
        ok = copy_file_as(w, prod + ".cgi", cgi_path + "/" + wml + ".cgi", true) && ok;
        w.log.debug("Creating ini file");
        say(w, "\nCreating " + wml + ".ini file");
        ok = ini_file_write(w, wizard_wml_product, cgi_path + "/" + wml + ".ini") && ok;
    }

    say(w, "\n" + dashes() + "\n");
    // Reports the steps up to here; the clean-up below can still turn the return value into 0.
    say(w, ok ? "Installation successful.\n\n" : "Installation unsuccessful.\n\n");
    say(w, "A log of the installation can be found \"" + install_dir + "/klsetup.log\".\n");
    say(w, "All setup information has been written to klsetup.dat which has been saved in\n");
    say(w, "\"" + install_dir + "\" for use in future upgrades.\n\n");
    say(w, "You may wish to customize the template and .ini files.  If you do, it is\n");
    say(w, "advisable to keep a copy of the original templates.\n");

    // The originals come from ./tpl, so this has to happen before the distribution's files are
    // removed. If the directory cannot be made, the run ends here and the clean-up is never
    // offered.
    if (ask(w, 21, "YES", {install_dir, "/", ""}) == "TRUE") {
        w.log.debug("Copy originals");
        if (!dir_create_below(w, install_dir, "originals", mode_dir)) {
            show_error(w, "Can't create \"" + install_dir + "/originals\"");
            return 0;
        }
        say(w, "Copying original template files");
        copy_dir_wild(w, "./tpl", "*.tpl", install_dir + "/originals", true);
        say(w, "\nCopy complete.\n");
    }
    // When the wizard runs inside install_dir, its working directory is the installed one, so
    // deleting the work files is not offered.
    if (!is_cwd(install_dir)) {
        w.log.debug("Delete temp ?");
        if (ask(w, 22, "YES") == "TRUE") {
            say(w, "\nDeleting temporary files");
            ok = remove_work_files(w, "*") && ok;
            w.log.debug("Removed temporary files");
        }
    }
    say(w, "\n\nThank-you for installing " + prod + "\n\n");
    say(w, "To connect to " + prod + " enter the following URL on your web browser\n\n");
    say(w, "    http://" + w.str(kv_domain) + "/" + path_file(cgi_path) + "/" + w.str(kv_cgi_name) + ".cgi");
    return ok ? 1 : 0;
}

int klinstall_main(wizard& w) {
    w.log.debug("klinstall_main()");
    // The 0 for "upgrade instead" becomes -1, because 0 from install_run already means a failed
    // installation.
    if (install_questions(w) == 0) return -1;
    say(w, "\nPlease wait while klsetup " + w.str(kv_action) + "s " + w.str(kv_prod_name) + "\n");
    return install_run(w);
}
