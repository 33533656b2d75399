#include "mail/newmail/rules.h"

#include "lib/checks.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/store/folder_index.h"
#include "mail/message/rfc2047.h"
#include "mail/core/folder_names.h"
#include "mail/store/folder_ops.h"
#include "mail/newmail/newmail_engine.h"
#include "mail/store/msgbuf.h"
#include "mail/newmail/newmail.h"
#include "mail/newmail/rule_names.h"
#include "mail/core/user_settings.h"

#include <algorithm>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The index field each rule field tests; -1 for the body, -2 for none.
constexpr int field_body = -1;
constexpr int field_none = -2;

int field_of(std::string_view name) {
    const auto& names = rule_field_names();
    struct row {
        int name;
        int field;
    };
    static constexpr row rows[] = {{1, fi_from}, {2, fi_subject}, {3, fi_to}, {4, field_body}, {5, fi_sender}, {6, fi_cc}};
    for (const row& r : rows)
        if (names[static_cast<std::size_t>(r.name)] == name) return r.field;
    return field_none;
}

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

std::string lowered(std::string s) {
    text_downcase(s);
    return s;
}

// A rule-log line from its translated format and arguments (no argument
// is read as a format), at most rule_log_line_max characters.
std::string log_line(std::string_view key, std::vector<std::string> args) {
    send_text t;
    t.key = std::string(key);
    for (std::string& a : args) t.args.push_back({std::move(a), false});
    std::string line = t.render([](std::string_view k) { return lang_get(k); });
    if (line.size() > rule_log_line_max) {
        line.resize(rule_log_line_max - 1);
        line += '\n';
    }
    return line;
}

const rule_entry& rule_of(newmail_engine& ms, int n) { return ms.settings_of_user().rules.get(n); }

int target_folder(newmail_engine& ms, const rule_entry& r) {
    const std::string name = r.folder.value_or("");
    const int f = fld_find_name(ms.settings_of_user().folders, name);
    if (f < 0) rule_log_add(ms, log_line("copy: Could not find folder (%s)\n", {name}));
    return f;
}

}  // namespace

// ---- the rule log

void rule_log_add(newmail_engine& ms, std::string_view text) {
    std::string& log = ms.rule_log;
    if (log.size() < rule_log_max) log.append(text.substr(0, rule_log_max - log.size()));
    if (report_log_word("rules")) report_debugf("Rules: %s", std::string(text).c_str());
}

std::string rule_log_var(const newmail_engine& ms) {
    const std::string& log = ms.rule_log;
    if (log.empty()) return {};
    return log.substr(0, log.size() - 1);
}

// ---- the body search

bool body_pieces::load(const std::string& path) {
    raw_.clear();
    low_.clear();
    starts_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report_debugf("Failed to open %s %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    raw_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    low_ = lowered(raw_);
    // A piece is what one read of at most rule_piece_max characters takes:
    // up to and with its line end, or the characters before it.
    std::size_t pos = 0;
    while (pos < raw_.size()) {
        starts_.push_back(pos);
        std::size_t lf = raw_.find('\n', pos);
        std::size_t end = lf == std::string::npos ? raw_.size() : lf + 1;
        pos = std::min(end, pos + rule_piece_max);
    }
    starts_.push_back(raw_.size());
    return true;
}

bool body_pieces::contains(std::string_view text, bool case_sensitive) const {
    const std::string& hay = case_sensitive ? raw_ : low_;
    const std::string needle = case_sensitive ? std::string(text) : lowered(std::string(text));
    if (needle.empty()) return starts_.size() > 1;
    // The first hit of each scan must lie inside one piece; a hit across a
    // piece end is not a match there, so the scan goes on after its start.
    std::size_t piece = 0;
    std::size_t from = 0;
    while (true) {
        std::size_t hit = hay.find(needle, from);
        if (hit == std::string::npos) return false;
        while (piece + 1 < starts_.size() && starts_[piece + 1] <= hit) ++piece;
        if (hit + needle.size() <= starts_[piece + 1]) return true;
        from = hit + 1;
    }
}

// ---- the actions

int rule_move(newmail_engine& ms, int pos, int n) {
    const rule_entry& r = rule_of(ms, n);
    const index_rec& rec = fld_rec_at(ms, pos);
    rule_log_add(ms, log_line("Moving (%s %s) to (%s) matched (%s)\n",
                              {rec[fi_subject], rec[fi_from], r.folder.value_or(""), r.match.value_or("")}));
    const int f = target_folder(ms, r);
    if (f < 0) return 0;
    const int id = fld_rec_id(ms, pos);
    // As a plain move does: the copy is listed in the move list before its record is written, the server
    // delete is committed (by the check's QUIT) before the inbox forgets the record, and a check killed
    // in between leaves the list by which the next load or check finishes the move.
    const std::string journal = fld_move_journal_path(ms);
    if (!ms.newmail.rule_move_list && ::access(journal.c_str(), F_OK) == 0) {
        // Another move waits to be finished: this message stays in the inbox and on its server.
        report_debug("rule_move: an interrupted move waits, message left in the inbox\n");
        return 0;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> list(fopen_private(journal, "a"), std::fclose);
    if (!list) return 0;
    std::fprintf(list.get(), "0 %d %ld %d\n", f, static_cast<long>(::getpid()), fld_move_check_server);
    if (std::fflush(list.get()) != 0) return 0;
    ms.newmail.rule_move_list = true;
    ms.store.moving = true;  // the loads of the check leave the list alone until the check ends
    ms.ops.move_list = list.get();
    const bool copied = fld_item_copy(ms, 0, id, f) == 1;
    ms.ops.move_list = nullptr;
    list.reset();
    if (!copied) return 0;  // nothing is deleted unless the copy is in the target folder
    fld_pop_delete(ms, pos);
    ms.newmail.rule_moved_ids.push_back(id);
    return 1;
}

int rule_copy(newmail_engine& ms, int pos, int n) {
    const rule_entry& r = rule_of(ms, n);
    const index_rec& rec = fld_rec_at(ms, pos);
    rule_log_add(ms, log_line("Copying (%s %s) to (%s) matched (%s)\n",
                              {rec[fi_subject], rec[fi_from], r.folder.value_or(""), r.match.value_or("")}));
    const int f = target_folder(ms, r);
    if (f < 0) return 0;
    fld_item_copy(ms, 0, fld_rec_id(ms, pos), f);
    return 1;
}

int rule_forward(newmail_engine& ms, int pos, int n, const rule_env& env, rules_result& out) {
    const rule_entry& r = rule_of(ms, n);
    const std::string address = r.forward.value_or("");
    {
        const index_rec& rec = fld_rec_at(ms, pos);
        rule_log_add(ms, log_line("Forwarding (%s %s) to (%s) matched (%s)\n",
                                  {rec[fi_subject], rec[fi_from], address, r.match.value_or("")}));
    }
    if (fld_rec_at(ms, pos)[fi_flags].find("rbody,") != std::string::npos) {
        // A stub is forwarded only with its body: without it nothing is sent.
        if (!ms.remote_body(pos)) {
            send_text t;
            t.key = "pop read of remote msg failed\n";
            out.errors.push_back(std::move(t));
            return 0;
        }
        fld_write(ms, 0);
    }
    if (!msg_read_file(ms, "0", std::to_string(fld_rec_id(ms, pos)))) return 0;
    report_debug("Forwarding message\n");
    if (env.resend) {
        resend_request rq;
        rq.to = address;
        rq.resent_from = ms.settings_of_user().dflt_reply;
        rq.keep_from = true;
        resend_result res = env.resend(rq);
        for (send_text& t : res.notes) out.errors.push_back(std::move(t));
        if (!res.message.empty()) out.errors.push_back(std::move(res.message));
    }
    report_debug("Done\n");
    return 1;
}

int rule_delete(newmail_engine& ms, int pos, int n) {
    const rule_entry& r = rule_of(ms, n);
    {
        const index_rec& rec = fld_rec_at(ms, pos);
        rule_log_add(ms, log_line("Deleted (%s %s) matched (%s)\n", {rec[fi_subject], rec[fi_from], r.match.value_or("")}));
    }
    const bool bypass = trash_disabled(ms) == 1;
    bool in_trash = false;
    if (!bypass) {
        const int trash = ms.settings_of_user().folders.trash;
        in_trash = trash >= 0 && fld_item_copy(ms, 0, fld_rec_id(ms, pos), trash) == 1;
    }
    fld_item_del_at(ms, 0, pos);
    if (bypass || in_trash) fld_pop_delete(ms, pos);
    return 1;
}

// ---- running the rules

rules_result do_rules(newmail_engine& ms, int pos, const rule_env& env) {
    rules_result out;
    const rule_rec& rules = ms.settings_of_user().rules;
    const auto& actions = rule_action_names();
    const bool log_rules = report_log_word("rules");
    body_pieces body;
    bool body_loaded = false, body_ok = false;
    for (int n = 0; n < rules.count; ++n) {
        const rule_entry& r = rules.get(n);
        if (!r.field) continue;
        const int field = field_of(*r.field);
        if (field == field_none) continue;
        const std::string match = cut(r.match.value_or(""), rule_text_max);
        const bool case_sensitive = r.case_flag != 0;
        bool hit = false;
        if (field == field_body) {
            if (!body_loaded) {
                body_ok = body.load(ms.newmail.last_file);
                body_loaded = true;
            }
            hit = body_ok && body.contains(match, case_sensitive);
            if (hit) report_debugf("Body find matched (%s) \n", match.c_str());
        } else {
            // The field as the user reads it: encoded words decoded to UTF-8, like the rule's text.
            std::string value = cut(hdr_decode(fld_rec_at(ms, pos)[static_cast<std::size_t>(field)]), rule_text_max);
            std::string text = match;
            if (!case_sensitive) {
                text_downcase(value);
                text_downcase(text);
            }
            if (log_rules) report_debugf("Check if (%s) contains (%s) \n", value.c_str(), text.c_str());
            hit = value.find(text) != std::string::npos;
        }
        if (!hit) continue;
        const std::string action = r.action.value_or("");
        if (std::find(actions.begin() + 1, actions.end(), action) != actions.end()) ms.newmail.rules_acted = true;
        if (action == actions[1]) {
            out.result = rule_move(ms, pos, n);
            return out;
        }
        if (action == actions[2]) {
            if (!rule_copy(ms, pos, n)) {
                out.result = 0;
                return out;
            }
        } else if (action == actions[3]) {
            if (!rule_forward(ms, pos, n, env, out)) {
                out.result = 0;
                return out;
            }
        } else if (action == actions[4]) {
            rule_delete(ms, pos, n);
            return out;
        }
    }
    return out;
}
