// The actions a later version of the wizard adds: the upgrade, the removal,
// the customisation and the template stamps. Until they are built each
// shows that it is not available and counts as failed.
#include "setup/wizard.h"

namespace {

constexpr std::string_view not_available = "This function is not available yet";

int not_yet(wizard& w, std::string_view action) {
    if (!action.empty()) w.set(kv_action, action);
    show_info(w, not_available);
    return 0;
}

}  // namespace

int klupgrade_main(wizard& w) { return not_yet(w, "upgrade"); }
int klremove_main(wizard& w) { return not_yet(w, "remove"); }
int klcustom_main(wizard& w) { return not_yet(w, ""); }
bool tpl_stamp_headers(wizard& w) { return not_yet(w, "") != 0; }
bool tpl_stamp_checksums(wizard& w) { return not_yet(w, "") != 0; }
