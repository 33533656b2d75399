// The entry: the command line, the log, the answers of earlier runs, the
// product and version, the main menu, the chosen action and the answers
// saved for the next run; and the -make dialogue for a defaults file.
#include "setup/wizard.h"

#include "lib/strings.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Takes at most one command-line argument and runs the wizard, the defaults dialogue, template
// stamping, or a help or version text. klsetup_main opens the log and dispatches; wizard_run fills
// w.values from start values and answer files, settles product, directories and version, shows the
// menu and hands the choice to run_action. These steps share one wizard object and depend on their
// order: the product decides the templates directory, and that directory is where klsetup.dat is
// looked for. After an action, entries meant for that run alone are dropped before the rest is
// saved. The support address below serves until the product is known.
constexpr std::string_view support_start = "postmaster@localhost";

struct start_value {
    int row;
    std::string_view value;
};
// Stored by wizard_run before an answers file is read. The product and program names are not
// listed, because an empty value there makes wizard_run detect, derive or ask for them.
constexpr start_value start_values[] = {
    {kv_cgi_path, "/home/httpd/cgi-bin"}, {kv_tqimg_dir, "/home/httpd/html/tqimg"}, {kv_templates, "/var/spool"},
    {kv_op_system, "UNIX"}, {kv_action, "install"}, {kv_tqimg, "/tqimg"}, {kv_del_users, "FALSE"},
    {kv_replace_tmplts, "FALSE"}, {kv_replace_ini, "FALSE"}, {kv_pophost, "pop.your.domain"},
    {kv_imaphost, "imap.your.domain"}, {kv_smtphost, "smtp.your.domain"}, {kv_domain, "your.domain"},
    {kv_log_lvl, "INFO"}, {kv_wml_name, "dunwick"}, {kv_wml, "NO"},
};

// Compares exactly, so wizard_run passes the name lower-cased. The directory may differ from the
// product name: "quorbane" gives "qorbn", and a name not tested here gives "pellian".
std::string product_dir(std::string_view prod) {
    if (prod == "brisel") return "brisel";
    if (prod == "quorbane") return "qorbn";
    if (prod == "ostrale") return "ostrale";
    return "pellian";
}

// Starts at index 1, since detect_product keeps 0 for "none found". The case of the input does not
// matter.
bool known_product(std::string_view p) {
    const std::string l = ascii_lower(p);
    for (int i = 1; i <= 4; ++i)
        if (l == product_names[i]) return true;
    return false;
}

void press_enter(wizard& w) {
    say(w, "\nPlease press enter to quit...\n");
    char buf[wizard_text_max + 1];
    (void)std::fgets(buf, sizeof buf, w.in);
}

// Goes by the kv_action text, not by the menu number. After "remove" the log is not copied to the
// installation directory; after "custom" there is no success line. A failed log copy is only noted
// in the log and does not change the reported outcome.
void wizard_finish(wizard& w, bool success) {
    const std::string action = w.str(kv_action);
    if (action != "remove") {
        w.log.debug("Copy klsetup.log");
        if (!do_copy(w, "klsetup.log", w.str(kv_install_dir), true)) w.log.debug("Copy klsetup.log failed");
    }
    say(w, "\n\n" + dashes() + "\n");
    if (action != "custom") {
        show_info(w, action + (success ? " successful\n" : " unsuccessful\n"));
        w.log.info("* klsetup finished *");
    } else {
        say(w, "Good-bye\n");
    }
}

}  // namespace

// The product name later becomes part of file names such as prod + ".cgi", so a loaded one must be
// a known product; the two other names must pass wizard_name_ok. The callback holds a reference to
// w, so the options must not outlive it.
ini_load_options saved_answers_load(wizard& w) {
    ini_load_options o;
    o.trusted_only = true;
    o.accept = [&w](std::string_view name, std::string_view value) {
        if (name == "prod_name") return known_product(value);
        if (name == "cgi_name" || name == "wml_name") return wizard_name_ok(value);
        (void)w;
        return true;
    };
    return o;
}

// Install and upgrade can hand over to each other: -1 from install restarts the loop as upgrade,
// and -2 from upgrade restarts it as install. With action 1, an install returning -1 followed by
// an upgrade returning 1 gives 1. An unknown action gives 0.
int run_action(wizard& w, int action, const action_calls& calls) {
    // An empty entry in calls selects the built-in function, so a caller may replace single
    // actions.
    const auto call = [&w](const std::function<int(wizard&)>& f, int (*own)(wizard&)) { return f ? f(w) : own(w); };
    for (;;) {
        switch (action) {
        case 1:
            if (const int r = call(calls.install, klinstall_main); r != -1) return r;
            action = 2;
            break;
        case 2:
            if (const int r = call(calls.upgrade, klupgrade_main); r != -2) return r;
            action = 1;
            break;
        case 3:
            return call(calls.remove, klremove_main);
        case 4:
            return call(calls.custom, klcustom_main);
        default:
            return 0;
        }
    }
}

// Looks in the current directory; when several programs are there, the lowest index wins.
int detect_product() {
    for (int i : {1, 2, 3, 4})
        if (can_read_file(std::string(product_names[i]) + ".cgi")) return i;
    return 0;
}

// Returns 0 when the user quits from the menu and 1 after an action, whether or not that action
// succeeded.
int wizard_run(wizard& w) {
    w.log.debug("Loading klvalues defaults");
    w.start_values();
    for (const start_value& s : start_values) w.set(s.row, s.value);

    // A readable saved file is preferred to the defaults. Only the saved one sets entry_loaded, so
    // after loading defaults the klsetup.dat in the templates directory is still tried. A failed
    // load is shown, and the run goes on with the start values.
    const std::string file(can_read_file(std::string(wizard_saved_file)) ? wizard_saved_file : wizard_defaults_file);
    w.log.debug("Loading klvalues from default file");
    if (w.values.load(file, saved_answers_load(w)) > 0) {
        if (file == wizard_saved_file) w.entry_loaded = true;
    } else {
        show_error(w, "Can't open file \"" + file + "\": " + w.values.why());
    }

    w.log.debug("Forming product name");
    if (w.str(kv_prod_name).empty()) {
        const int p = detect_product();
        if (p > 0) {
            w.set(kv_prod_name, product_names[p]);
        } else {
            for (;;) {
                const std::string a = ascii_lower(ask(w, 40, "quorbane"));
                if (known_product(a)) {
                    w.set(kv_prod_name, a);
                    break;
                }
                say(w, "Please enter either quorbane, brisel or ostrale");
            }
        }
    }
    const std::string prod = w.str(kv_prod_name);
    const std::string lprod = ascii_lower(prod);
    w.support = lprod + "-support@localhost";
    if (lprod == "ostrale") {
        w.imap = true;
        w.set(kv_tqimg_dir, "/home/httpd/html/tqimg/imap");
    } else if (lprod == "pellian") {
        w.set(kv_tqimg_dir, "/home/httpd/html/tqimg/mail");
    }
    w.log.debug("Building template directory");
    // Only the bare start value is extended: for quorbane "/var/spool" becomes "/var/spool/qorbn".
    // On a later run that saved path no longer equals "/var/spool", so the directory is not
    // appended twice.
    if (ascii_lower(w.str(kv_templates)) == "/var/spool")
        w.set(kv_templates, w.str(kv_templates) + "/" + product_dir(lprod));
    w.set(kv_manual, w.str(kv_templates) + "/manuals");
    if (!w.entry_loaded) {
        w.log.debug("loading klsetup.dat from templates directory");
        if (w.values.load(strip_slash(w.str(kv_templates)) + "/klsetup.dat", saved_answers_load(w)) > 0)
            w.entry_loaded = true;
    }
    w.log.debug("Getting cgi_name");
    if (w.str(kv_cgi_name).empty()) w.set(kv_cgi_name, prod);
    w.log.debug("Getting version #");
    if (!get_cgi_version(w, kv_cgi_name)) w.set(kv_version, ask(w, 41, "", {prod}));

    say(w, "\n" + dashes(79, '=') + "\n                        Welcome to " + std::string(wizard_version) +
               "                      " +
               "\n                 Setup wizard for brisel, quorbane, ostrale and pellian        \n" +
               dashes(79, '=') + "\n\n");
    if (is_cwd(w.str(kv_templates))) w.set(kv_action, "custom");

    int choice = 0;
    for (;;) {
        say(w, "Options:\n");
        say(w, " 1 Install " + prod + ", version " + w.str(kv_version) + "\n");
        w.summary_version = w.str(kv_version).substr(0, wizard_text_max);
        say(w, " 2 Upgrade from earlier version of " + prod + " to " + prod + ", version " + w.str(kv_version) + "\n");
        say(w, " 3 Remove " + prod + " and associated files\n");
        say(w, " 4 Quit without " + w.str(kv_action) + "\n");
        // atoi gives 0 for text without a leading number, which falls through to the "not a valid
        // choice" message and shows the menu again.
        const int n = std::atoi(ask(w, 43, w.str(kv_action)).c_str());
        const bool in_templates = is_cwd(w.str(kv_templates));
        if (n == 1 || n == 2) {
            // Install and upgrade are refused here, while removal stays possible from within the
            // templates directory.
            if (in_templates) {
                show_info(w, n == 1 ? "This function cannot be run from within the templates directory"
                                    : "This function cannot be run from within the templates directory\n");
                say(w, "\n");
                continue;
            }
            w.log.debug(n == 1 ? "Case 1: Install product" : "Case 2: Upgrade product");
            if (!can_read_file(prod + ".cgi")) {
                show_error(w, "Cannot find source files\n");
                continue;
            }
            if (n == 2) {
                show_info(w, "Upgrading " + prod + " to version " + w.str(kv_version) + "\n");
                choice = 2;
                break;
            }
            show_info(w, "Installing " + prod + ", version " + w.str(kv_version) + "\n");
            choice = 1;
            break;
        }
        if (n == 3) {
            w.log.debug("Case 4: Remove product");
            choice = 3;
            break;
        }
        if (n == 4) {
            // Quitting returns before wizard_finish and the save, so the answers files stay as
            // they were.
            w.values.clear();
            say(w, "\n" + dashes(58) + "\nGoodbye\n\n");
            return 0;
        }
        say(w, "That is not a valid choice, please choose again\n");
    }

    w.log.debug("Change replace ini to FALSE");
    // A TRUE read from an answers file must not carry over into this action.
    w.set(kv_replace_ini, "FALSE");
    const int result = run_action(w, choice);
    // These entries belong to one run or to the product's own configuration. They must go before
    // ini_save, which writes whatever w.values still holds.
    for (int row : {kv_replace_tmplts, kv_replace_ini, kv_del_users}) w.values.remove(w.name_of(row));
    w.values.remove("separator");
    w.values.remove_all("body_add");
    w.values.remove_all("set");
    wizard_finish(w, result > 0);
    // Comes after wizard_finish so that the closing message still says "install", while the saved
    // file offers "upgrade" next time.
    if (w.str(kv_action) == "install") w.set(kv_action, "upgrade");
    const std::string action = w.str(kv_action);
    if (action != "custom" && action != "remove") {
        w.log.debug("Save klvalues to default file");
        w.values.remove_all(w.imap ? "pophost" : "imaphost");
        ini_save(w, std::string(wizard_saved_file));
        do_copy(w, std::string(wizard_saved_file), w.str(kv_install_dir), true);
    }
    w.log.debug("Clear klvalues");
    w.values.clear();
    return 1;
}

bool make_defaults(wizard& w) {
    w.values.clear();
    w.values.set_tables(klvalues_rows, {});
    w.set(kv_pophost, "pop.your.domain");
    w.set(kv_imaphost, "imap.your.domain");
    w.set(kv_smtphost, "smtp.your.domain");
    w.set(kv_domain, "your.domain");
    say(w, "To create a file of defaults for use in klsetup, answer the following questions\n");
    say(w, "Notes: Suggestions are shown in square brackets [thus]\n");
    say(w, "       Just press Enter to accept suggestion.\n");
    say(w, dashes() + "\n");
    w.set(kv_version, ask(w, 33, ""));
    w.set(kv_prod_name, ask(w, 34, "quorbane"));
    w.set(kv_op_system, ask(w, 35, w.str(kv_op_system)));
    const std::string prod = w.str(kv_prod_name);
    // The paths follow the operating system answered: for quorbane the templates directory is
    // "\qorbn" on NT and "/var/spool/qorbn" otherwise. They are suggestions that the next question
    // lets the user edit.
    if (ascii_lower(w.str(kv_op_system)) == "nt") {
        w.set(kv_cgi_path, "\\inetpub\\scripts");
        w.set(kv_tqimg_dir, "\\inetpub\\wwwroot\\tqimg");
        w.set(kv_templates, "\\" + product_dir(prod));
    } else {
        w.set(kv_cgi_path, "/home/httpd/cgi-bin");
        w.set(kv_tqimg_dir, "/home/httpd/html/tqimg");
        w.set(kv_templates, "/var/spool/" + product_dir(prod));
    }
    const bool imap = prod == "ostrale";
    if (ask(w, 19, "NO") == "TRUE") {
        w.set(kv_templates, ask(w, 14, w.str(kv_templates)));
        w.set(kv_tqimg_dir, ask(w, 8, w.str(kv_tqimg_dir)));
        w.set(kv_cgi_path, ask(w, 2, w.str(kv_cgi_path)));
    }
    if (ask(w, 20, "NO") == "TRUE") {
        w.set(kv_domain, ask(w, 36, w.str(kv_domain)));
        const std::string d = w.str(kv_domain);
        const std::string host = ask(w, imap ? 38 : 37, "mail." + d);
        w.set(imap ? kv_imaphost : kv_pophost, host);
        // The POP host steers the SMTP suggestion: "pop3.your.domain" leads to "smtp." plus the
        // domain, "mail.your.domain" to "mail." plus the domain. For ostrale the POP host still
        // holds its start value, so "smtp." is suggested; that is why the unused host is removed
        // only afterwards.
        const bool pop = ascii_lower(w.str(kv_pophost)).starts_with("pop");
        w.set(kv_smtphost, ask(w, 39, pop ? "smtp." + d : "mail." + d));
    }
    w.values.remove_all(imap ? "pophost" : "imaphost");
    w.set(kv_wml, ask(w, 32, "NO", {w.str(kv_wml_name)}));
    std::string name = ask(w, 58, "kldflt_" + w.str(kv_op_system) + ".dat");
    // The first dot decides: "site" becomes "site.dat", "site.DAT" is accepted, and "site.old.dat"
    // is refused because "old.dat" is not "dat".
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
        name += ".dat";
    } else if (ascii_lower(name.substr(dot + 1)) != "dat") {
        show_info(w, name + " not valid: klsetup will only read .dat files");
        return false;
    }
    if (!ini_save(w, name)) {
        show_error(w, "cannot write to " + name + "\n");
        return false;
    }
    show_info(w, name + " saved\n");
    w.log.debug("Clear klvalues");
    w.values.clear();
    return true;
}

// The exit status is 1 only for an unknown argument. The help and error branches return early; the
// others end at press_enter.
int klsetup_main(int argc, char** argv) {
    wizard w;
    w.log.set_level(1);
    if (!w.log.open(".", "klsetup")) say(w, "Error: log file cannot be opened\n");
    w.log.rotate();
    w.support = std::string(support_start);
    w.log.info("* " + std::string(wizard_version) + " started *");
    if (argc > 2) {
        show_error(w, "Too many command line arguments");
        show_help(w, "ARG_HELP");
        say(w, "Please press enter to quit...\n");
        char buf[wizard_text_max + 1];
        (void)std::fgets(buf, sizeof buf, w.in);
        w.log.close();
        return 0;
    }
    if (argc == 2) {
        std::string arg = argv[1];
        if (arg != "?") arg = ascii_lower(arg);
        if (arg == "-make" || arg == "/make") {
            make_defaults(w);
        } else if (arg == "-header" || arg == "/header" || arg == "-checksum" || arg == "/checksum") {
            // -header stamps headers and then goes on to the checksums; -checksum does the second
            // step alone.
            if (arg == "-header" || arg == "/header") tpl_stamp_headers(w);
            tpl_stamp_checksums(w);
        } else if (arg == "?" || arg == "help") {
            show_help(w, "ARG_HELP");
            w.log.close();
            return 0;
        } else if (arg == "-debug") {
            w.log.info("Logging set to DEBUG.");
            w.log.set_level(2);
            wizard_run(w);
        } else if (arg == "-version") {
            say(w, std::string(wizard_version) + "\n");
        } else {
            show_error(w, "Invalid Argument");
            show_help(w, "ARG_HELP");
            w.log.close();
            return 1;
        }
    } else {
        wizard_run(w);
    }
    press_enter(w);
    w.log.close();
    return 0;
}
