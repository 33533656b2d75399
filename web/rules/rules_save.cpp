// The rules page's save: the rows of the editor become the user's rule
// table, which the settings writer stores in user.dat.
#include "web/rules/rules_handlers.h"

#include "lib/checks.h"
#include "lib/lang.h"
#include "lib/strings.h"
#include "mail/session/mail_session.h"
#include "mail/newmail/rule_names.h"
#include "mail/core/rule_table.h"
#include "mail/newmail/rules.h"
#include "mail/core/user_settings.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/page/escape.h"
#include "web/page/template.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <algorithm>
#include <optional>

namespace {

constexpr std::size_t rule_address_max = 511;  // characters of a forward address kept

bool box_on(const std::string* v) {
    return v && (v->find("on") != std::string::npos || v->find("ON") != std::string::npos);
}

// The posted text of one row's field, cleaned for a line of user.dat and cut.
std::optional<std::string> row_text(const request_context& ctx, const std::string& name, std::size_t max) {
    const std::string* v = nform_find(ctx, name);
    if (!v) return std::nullopt;
    std::string t = line_value_clean(*v, true);
    trim_right(t);
    t.erase(0, t.find_first_not_of(' '));
    if (t.size() > max) t.resize(max);
    return t;
}

template <std::size_t N>
bool one_of(const std::array<std::string, N>& names, const std::string& v, std::size_t from) {
    return std::find(names.begin() + static_cast<std::ptrdiff_t>(from), names.end(), v) != names.end();
}

}  // namespace

std::optional<rule_entry> rule_row_from(const rule_row_input& in, const std::vector<std::string>& folders) {
    const auto& fields = rule_field_names();
    const auto& actions = rule_action_names();
    // A row without a field or without a text is no rule (the new rows, and a row emptied to remove it).
    if (!one_of(fields, in.field, 1) || in.contains.empty()) return std::nullopt;
    rule_entry r;
    r.field = in.field;
    r.match = in.contains;
    r.action = one_of(actions, in.action, 1) ? in.action : actions[0];
    const bool known = std::find(folders.begin(), folders.end(), in.folder) != folders.end();
    r.folder = known ? in.folder : lang_get("(none)");
    r.forward = in.forward;
    r.case_flag = in.case_sensitive ? 1 : 0;
    return r;
}

int r_rules_save(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    user_store& st = users_of(ctx);
    user_settings& s = *st.s;
    std::vector<std::string> folders;
    for (int k = 0; k < std::min(s.folders.count, k_folder_slots); ++k)
        if (const auto& n = s.folders.names[static_cast<std::size_t>(k)]; n && !n->empty()) folders.push_back(*n);
    rule_rec table;
    // The rows run from 0 up to the first number the form does not hold.
    for (int n = 0; n < k_rule_max; ++n) {
        const std::string k = std::to_string(n);
        const std::optional<std::string> field = row_text(ctx, "r_field_" + k, rule_text_max);
        if (!field) break;
        rule_row_input in;
        in.field = *field;
        in.contains = row_text(ctx, "r_contains_" + k, rule_text_max).value_or("");
        in.action = row_text(ctx, "r_action_" + k, rule_text_max).value_or("");
        in.folder = row_text(ctx, "r_folder_" + k, rule_text_max).value_or("");
        in.forward = row_text(ctx, "r_addr_" + k, rule_address_max).value_or("");
        in.case_sensitive = box_on(nform_find(ctx, "r_case_" + k));
        if (std::optional<rule_entry> r = rule_row_from(in, folders)) table.put(table.count++) = std::move(*r);
    }
    s.rules = std::move(table);
    user_mark_changed(ctx);
    user_write(ctx);
    const int count = s.rules.count;
    std::string text = count == 1 ? translate(ctx, "Your rules are saved: 1 rule.")
                                  : translate(ctx, "Your rules are saved: %d rules.");
    if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(count));
    ctx.session.info_msg = text;
    ctx.tpl.var_set("info_msg", text);
    ctx.tpl.tpl_show("rules");
    return 1;
}
