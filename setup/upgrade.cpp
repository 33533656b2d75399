// The upgrade: the questions until the summary is accepted (the old
// installation found and its configuration and saved answers loaded), then
// the new templates beside the installed ones (or all of them overwritten),
// the classification of the installed pages by their stamps with the list
// of edited ones in tmptlist.txt, the images, the CGI replaced by a rename,
// the new configuration written as <product>.new beside the old one, and
// the originals.
#include "setup/wizard.h"

#include "lib/line_file.h"
#include "lib/strings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view list_file = "tmptlist.txt";

ini_load_options product_config_load() {
    ini_load_options o;
    o.accept = [](std::string_view name, std::string_view) { return product_setting_name(name); };
    return o;
}

// "board.cgi" gives "board". Without a dot find() returns npos and the whole reply is kept; a
// reply starting with a dot gives an empty name, which goes on to wizard_name_ok like any other.
std::string cut_at_dot(std::string_view reply) { return std::string(reply.substr(0, reply.find('.'))); }

// The old configuration's original_pophost line, when it has one (a file
// that is a link is not read).
std::string old_original_pophost(const std::string& path) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer
    // when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::FILE* f = ::fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        return {};
    }
    std::string out;
    char buf[ini_line_max + 1];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string_view l = buf;
        if (!l.starts_with("original_pophost")) continue;
        l.remove_prefix(std::string_view("original_pophost").size());
        // A blank must follow the key, so "original_pophost2 x" is passed over, while
        // "original_pophost  mail" is trimmed to "mail".
        if (l.empty() || (l[0] != ' ' && l[0] != '\t')) continue;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        while (!l.empty() && std::strchr(" \t\r\n", l.back())) l.remove_suffix(1);
        // No break here: when the key occurs several times the last line wins, even one with
        // nothing after the blanks, which empties the result.
        out = std::string(l);
    }
    std::fclose(f);
    return out;
}

void upgrade_banner(wizard& w, const std::string& prod) {
    say(w, dashes() + "\n");
    say(w, "Please answer the following questions so I can upgrade " + prod + "\ncorrectly on your system\n");
    say_dialogue_notes(w);
    say(w, dashes() + "\n");
}

// Shared by the console lists and tmptlist.txt. The name takes exactly 14 columns: "index.tpl"
// gets five spaces, a longer name loses its end. The whole line is cut at wizard_text_max
// characters.
std::string cat_line(const tpl_info& r) {
    char buf[wizard_text_max + 1];
    std::snprintf(buf, sizeof buf, "%-14.14s     Current template set: %s version %s\n", r.name.c_str(),
                  r.cur_set.c_str(), r.cur_version.c_str());
    return buf;
}

}  // namespace

// Runs the dialogue again for as long as summary_show returns true, offering the stored
// directories and URLs as defaults. The old configuration is loaded in the first pass only; a
// later load would undo what the user has corrected since. Returns 0 when the user chooses to
// install instead, 1 once the summary is accepted.
int upgrade_questions(wizard& w) {
    const std::string prod = w.str(kv_prod_name);
    const bool family = product_family(prod);
    bool first = true, loaded = false;
    // Held back from klvalues until the loop ends. Stored at once, the registered set's directory
    // would become the default of the templates question in the next pass, in place of the user's
    // answer.
    std::optional<std::string> set_dir;
    std::string set_url;
    for (;;) {
        upgrade_banner(w, prod);
        w.log.debug("replace templates?");
        // This answer and the CGI path stay in locals at first, because loading the old
        // configuration below can replace the klvalues rows they belong to.
        const std::string replace = ask(w, 28, "NO");
        w.log.debug("CGI Path?");
        const std::string cgi_path = ask(w, 1, w.str(kv_cgi_path));
        if (first) {
            const std::string dir = strip_slash(cgi_path);
            // A readable <name>.cgi is taken as the sign of an earlier installation. An invalid
            // name leads to the same question again; a valid one leaves the loop as typed, and its
            // .ini is the file loaded next.
            while (!can_read_file(dir + "/" + w.str(kv_cgi_name) + ".cgi")) {
                w.log.debug("Switch to install");
                say(w, "\nklsetup cannot find an old version of " + prod + " in this directory. If you\n");
                say(w, "have changed the name of the cgi, please enter the new name now. If there\n");
                say(w, "is no previous version of " + prod + ", please press enter now to switch to the");
                const std::string a = ask(w, 45, "TRUE");
                if (a == "TRUE") return 0;
                const std::string name = cut_at_dot(a);
                if (!wizard_name_ok(name)) {
                    say(w, "Invalid name " + name + "\n");
                    continue;
                }
                w.set(kv_cgi_name, name);
                break;
            }
            const std::string cgi_name = w.str(kv_cgi_name);
            const std::string ini = dir + "/" + cgi_name + ".ini";
            // The order matters: the configuration supplies the templates directory in which
            // klsetup.dat is looked for. If it yields no setting, the saved answers are not read
            // either.
            if (w.values.load(ini, product_config_load()) > 0) {
                w.log.debug("load klvalues with ini file settings");
                w.original_pophost = old_original_pophost(ini);
                if (!loaded) {
                    w.log.debug("load klsetup.dat from ini setting of templates directory");
                    if (w.values.load(strip_slash(w.str(kv_templates)) + "/klsetup.dat", saved_answers_load(w)) > 0)
                        loaded = true;
                }
                if (family) {
                    w.set(kv_templates, w.str(kv_workarea));
                    w.values.remove_all("tpl_set");
                }
                // The saved answers do not take back a name typed here.
                w.set(kv_cgi_name, cgi_name);
            }
        }
        // Stored after the loads so that the answers typed in this pass win over loaded ones.
        w.set(kv_cgi_path, cgi_path);
        w.set(kv_replace_tmplts, replace);
        w.log.debug("Templates ?");
        w.set(kv_templates, ask(w, 9, w.str(kv_templates)));
        w.log.debug("tqimg dir ?");
        ask_images_dir(w, 5, prod);
        // In the first pass the URL is proposed from the images directory just answered; later
        // passes offer the URL given before, which the user may have changed by hand.
        w.set(kv_tqimg, ask(w, 44, first ? images_url(w, w.str(kv_tqimg_dir)) : w.str(kv_tqimg)));
        w.set(kv_wml, ask(w, 32, w.str(kv_wml), {w.str(kv_wml_name)}));
        // A set registered in an earlier pass must not survive a change of the replace answer to
        // no. set_url needs no reset, as it reaches klvalues only when set_dir is set.
        set_dir.reset();
        if (w.str(kv_replace_tmplts) == "TRUE") {
            if (family) set_dir = tplset_register(w, "./tpl", set_url);
            if (w.str(kv_wml) == "TRUE") {
                std::string wap_url = w.str(kv_wap_tqimg);
                if (const auto d = tplset_register(w, "./wap", wap_url)) {
                    w.set(kv_wap_templates, *d);
                    w.set(kv_wap_tqimg, wap_url);
                }
            }
        }
        w.log.debug("Action to upgrade");
        w.set(kv_action, "upgrade");
        if (!summary_show(w)) break;
        first = false;
    }
    if (set_dir) {
        w.set(kv_templates, *set_dir);
        w.set(kv_tqimg, set_url);
    }
    return 1;
}

bool tpl_show_categories(wizard& w, const std::vector<tpl_info>& recs) {
    say(w, dashes(78) + "\n");
    say(w, "klsetup has scanned your template directory, comparing them to the templates\n");
    say(w, "in the current distribution set and has found some templates that have an\n");
    say(w, "upgraded template available. These templates have been put into one of three\n");
    say(w, "categories:\n");
    say(w, "1. Templates that have not been modified and are safe to change now.\n");
    say(w, "2. Templates have been modified but need to be inspected for any changes.\n");
    say(w, "3. Templates belonging to a different template set from the ones currently.\n");
    say(w, "   in the distribution set.\n");
    if (ask(w, 30, "YES") != "TRUE") return true;
    const struct {
        int category;
        const char* head;
    } lists[] = {
        {3, "Templates that belong to a different template set from the ones currently in\nthe distribution set:\n\n"},
        {2, "Templates that have been modified but have an upgrade available and should be\n"
            "inspected for any changes:\n\n"},
        {1, "Templates that have not been modified but have an upgrade available and can be\nupgraded safely:\n\n"},
    };
    for (const auto& l : lists) {
        say(w, "\n" + dashes(77) + "\n");
        say(w, l.head);
        bool any = false;
        for (const tpl_info& r : recs) {
            if (r.category != l.category) continue;
            any = true;
            say(w, cat_line(r));
            say(w, "              Distribution template set: " + r.dist_set + " version " + r.dist_version + "\n");
        }
        if (!any) say(w, "No files in this category\n");
    }
    say(w, dashes(77));
    return false;
}

// Each page copied drops to category 0 and so disappears from tmptlist.txt; a failed one keeps its
// 1, is still listed, and does not stop the rest.
bool tpl_update_safe(wizard& w, std::vector<tpl_info>& recs) {
    say(w, "\nUpdating unmodified template files");
    bool ok = true;
    for (tpl_info& r : recs) {
        if (r.category != 1) continue;
        const std::string from = "./tpl/" + r.name;
        if (do_copy(w, from, w.str(kv_install_dir), true)) {
            r.category = 0;
        } else {
            w.log.error("Can't copy " + from);
            ok = false;
        }
    }
    return ok;
}

// Returns 1 only when the list was written and also copied to the templates directory, as the
// caller's message says. If no page needs listing, an earlier list in the working directory is
// removed and 0 returned.
int tpl_write_list(wizard& w, const std::vector<tpl_info>& recs) {
    std::string text = "# \"tmptlist.txt\" created by " + std::string(wizard_version) + "\n#\n";
    text += "# Categories:\n";
    text += "# 1. These files have not been modified, are from the same template set\n";
    text += "#    as those in the distribution set and have an upgrade available.\n";
    text += "#    - Files can be easily upgraded to the new template.\n";
    text += "# 2. These files have been modified, are from the same template set as\n";
    text += "#    those in the distribution set and have an upgrade available\n";
    text += "#    - Files should be inspected for changes.\n";
    text += "# 3. These files belong to a different template set to the one that is\n";
    text += "#    in the current distribution set\n\n";
    bool any = false;
    for (const tpl_info& r : recs) {
        if (r.category == 0) continue;
        any = true;
        text += std::to_string(r.category) + ". " + cat_line(r);
        text += "                 Distribution template set: " + r.dist_set + " version " + r.dist_version + "\n";
    }
    const std::string name(list_file);
    if (!any) {
        (void)::unlink(name.c_str());
        return 0;
    }
    if (!write_private(w, name, text)) {
        w.log.error("Can't open \"tmptlist.txt\": " + std::string(std::strerror(errno)));
        return 0;
    }
    return do_copy(w, name, w.str(kv_install_dir), true) ? 1 : 0;
}

// Starts from the installed pages, so a page found only in the distribution does not appear. The
// last argument of tpl_get_header tells the two sides apart: 0 for the installed page, 1 for its
// namesake under ./tpl.
void tpl_scan_categories(wizard& w) {
    const std::string dir = strip_slash(w.str(kv_install_dir));
    const std::string prod = w.str(kv_prod_name);
    std::vector<tpl_info> recs;
    for (const std::string& n : wild_find_dir(w, dir, "*")) {
        if (!wild_list_match("*.tpl,*.wml,*.inc", n)) continue;
        if (recs.size() >= tpl_scan_max) break;
        tpl_info r;
        r.name = n;
        tpl_get_header(w, r, dir + "/" + n, prod, 0);
        tpl_get_header(w, r, "./tpl/" + n, prod, 1);
        r.category = tpl_category(r);
        recs.push_back(std::move(r));
    }
    if (recs.empty()) {
        w.log.info("No files found in " + dir);
        return;
    }
    bool listed = false, safe = false;
    for (const tpl_info& r : recs) {
        listed = listed || r.category != 0;
        safe = safe || r.category == 1;
    }
    if (!listed) return;
    tpl_show_categories(w, recs);
    // The && chain asks only when a category 1 page exists, updates only on yes and reports only a
    // failed update. It has to precede tpl_write_list, which lists by the categories the update
    // leaves behind.
    if (safe && ask(w, 31, "YES") == "TRUE" && !tpl_update_safe(w, recs)) show_error(w, "Can't do safe save");
    if (tpl_write_list(w, recs)) {
        say(w, "\n");
        show_info(w, "A copy of the list has been saved to your templates directory as \"tmptlist.txt\"\n");
    }
    say(w, "\nPlease press enter to continue with the upgrade...");
    char buf[wizard_text_max + 1];
    (void)std::fgets(buf, sizeof buf, w.in);
}

// A required directory that cannot be made returns 0 at once, while a failed copy only clears ok
// and the remaining steps go on. The steps are written as call && ok because ok && call would skip
// every step after the first failure.
int upgrade_run(wizard& w) {
    w.log.debug("upgrade");
    get_owner_ids(w);
    const std::string prod = w.str(kv_prod_name);
    const bool family = product_family(prod);
    const std::string install_dir = strip_slash(w.str(kv_install_dir));
    const std::string cgi_path = strip_slash(w.str(kv_cgi_path));
    const std::string tqimg_dir = strip_slash(w.str(kv_tqimg_dir));
    const bool overwrite = w.str(kv_replace_tmplts) == "TRUE";
    const bool wml = w.str(kv_wml) == "TRUE";
    if (!dir_create(w, tqimg_dir, mode_img_dir)) return 0;
    if (family && (!dir_create(w, w.str(kv_manual), mode_dir) || !dir_create(w, install_dir + "/img", mode_dir)))
        return 0;
    bool ok = true;

    if (!overwrite) {
        // Must come before the copy below, which adds new pages to the directory being scanned.
        tpl_scan_categories(w);
        w.log.debug("Copying new template files");
        say(w, "\nCopying new template files");
    } else {
        w.log.debug("Copying template files");
        say(w, "\nCopying template files");
        if (family) {
            ok = tplset_copy(w, "./tpl", install_dir, true) && ok;
            if (wml) ok = tplset_copy(w, "./wap", install_dir, true) && ok;
        }
    }
    ok = copy_dir_wild(w, "./tpl", family ? "*" : "*.*", install_dir, overwrite) && ok;

    w.log.debug("Copying graphic and wav files");
    say(w, "\nCopying graphic and wav files");
    if (family) {
        ok = tplset_copy(w, "./img", tqimg_dir, false) && ok;
        ok = tplset_copy(w, "./img", install_dir + "/img", false) && ok;
    } else {
        // Each pattern is tried first, so a kind of file the distribution lacks is skipped and
        // leaves ok alone.
        for (const char* p : {"*.jpg", "*.wav", "*.gif"})
            if (!wild_find_dir(w, "./tpl", p).empty()) ok = copy_dir_wild(w, "./tpl", p, tqimg_dir, overwrite) && ok;
        w.log.debug("Copy vbs and js files.");
        say(w, "\nCopying VBS and JS files");
        for (const char* p : {"*.vbs", "*.js"})
            if (!wild_find(w, p).empty()) ok = copy_wild(w, p, tqimg_dir, overwrite) && ok;
    }

    w.log.debug("Copying CGI files");
    say(w, "\nCopying cgi files");
    ok = copy_file_into(w, prod + ".cgi", cgi_path, true) && ok;
    if (wml) ok = copy_file_as(w, prod + ".cgi", cgi_path + "/" + w.str(kv_wml_name) + ".cgi", true) && ok;

    if (family) {
        w.log.debug("Copying manual files");
        say(w, "\nCopying manual files");
        ok = copy_dir_wild(w, "./manuals", "*", w.str(kv_manual), true) && ok;
    }

    w.log.debug("Creaing .new file");
    // Written under .new, so the configuration in use is not replaced. This has to happen before
    // the WML block, which puts the WAP sets, templates and images into the same klvalues rows.
    ok = ini_file_write(w, prod, cgi_path + "/" + prod + ".new") && ok;

    if (wml) {
        const std::string wml_ini = cgi_path + "/" + w.str(kv_wml_name) + ".ini";
        struct stat st;
        // An existing WML configuration is kept. lstat looks at the name itself, so even a link
        // whose target is gone counts as existing.
        if (::lstat(wml_ini.c_str(), &st) != 0) {
            w.log.debug("Creating ini file");
            say(w, "\nCreating " + w.str(kv_wml_name) + ".ini file");
            // The WAP values are moved into the ordinary rows for this one file and not put back;
            // the rest of the method uses the paths read at the top and only the domain and CGI
            // name from klvalues.
            w.values.remove_all("tpl_set");
            for (const std::string& v : w.values.get_all("wap_tpl_set")) w.values.add("tpl_set", v);
            w.set(kv_templates, w.str(kv_wap_templates));
            w.set(kv_tqimg, w.str(kv_wap_tqimg));
            ok = ini_file_write(w, wizard_wml_product, wml_ini) && ok;
        }
    }

    say(w, "\n" + dashes() + "\n");
    say(w, ok ? "Upgrade successful.\n\n" : "Upgrade unsuccessful.\n\n");
    say(w, "A log of the upgrade can be found \"" + install_dir + "/klsetup.log\".\n");
    say(w, "All setup information has been written to klsetup.dat which has been saved in\n");
    say(w, "\"" + install_dir + "\" for use in future upgrades.\n\n");
    say(w, "You may wish to make changes to any of the template files.  If you do, it is\n");
    say(w, "advisable to keep a copy of the unchanged templates (ie. those in the \n");
    say(w, "distribution set).\n");

    const std::string note = overwrite ? "" : "\n(This will not overwrite any templates already in this directory) ";
    if (ask(w, 21, "YES", {install_dir, "/", note}) == "TRUE") {
        w.log.debug("Copy originals");
        if (!dir_create_below(w, install_dir, "originals", mode_dir)) {
            show_error(w, "Can't create \"" + install_dir + "/originals\"");
            return 0;
        }
        say(w, "Copying original template files");
        copy_dir_wild(w, "./tpl", family ? "*" : "*.tpl", install_dir + "/originals", overwrite);
        say(w, "\nCopy complete.\n");
    }
    // When the wizard runs in the install directory itself, removing "*" there would hit the
    // installed files, so the question is not even asked.
    if (!is_cwd(install_dir) && ask(w, 22, "YES") == "TRUE") {
        w.log.debug("Deleting temporary files");
        say(w, "\nDeleting temporary files");
        remove_work_files(w, "*");
    }
    say(w, "\n\nThank-you for upgrading " + prod + "\n\n");
    say(w, "To connect to " + prod + " enter the following URL on your web browser\n\n");
    say(w, "    http://" + w.str(kv_domain) + "/" + path_file(cgi_path) + "/" + w.str(kv_cgi_name) + ".cgi");
    return ok ? 1 : 0;
}

// upgrade_run starts only after an accepted summary, and its 1 or 0 is passed on; -2 is reserved
// for the switch, on which run_action starts the install.
int klupgrade_main(wizard& w) {
    w.log.debug("klupgrade_main()");
    if (upgrade_questions(w) == 0) return -2;
    say(w, "\nPlease wait while klsetup upgrades " + w.str(kv_prod_name) + "\n");
    return upgrade_run(w);
}
