#include "mail/newmail/forward.h"

#include "lib/report.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/newmail/newmail_engine.h"
#include "mail/store/msgbuf.h"
#include "mail/newmail/newmail.h"
#include "mail/pop3/pop3.h"

#include <charconv>

namespace {

send_text text_of(std::string key) {
    send_text t;
    t.key = std::move(key);
    return t;
}

forward_outcome& failed(forward_outcome& out, std::initializer_list<const char*> keys) {
    for (const char* k : keys) out.errors.push_back(text_of(k));
    out.ok = false;
    return out;
}

}  // namespace

std::vector<int> fwd_list_ids(std::string_view list) {
    std::vector<int> ids;
    std::size_t pos = 0;
    while (pos < list.size() && ids.size() < fwd_list_max) {
        std::size_t end = list.find_first_of(", ", pos);
        if (end == std::string_view::npos) end = list.size();
        std::string_view tok = list.substr(pos, end - pos);
        int v = 0;
        auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
        if (!tok.empty() && ec == std::errc() && p == tok.data() + tok.size() && v >= 0) ids.push_back(v);
        pos = end + 1;
    }
    return ids;
}

forward_outcome forward_items(newmail_engine& ms, const forward_job& job) {
    forward_outcome out;
    const int folder = job.folder;
    if (!fld_readxov(ms, folder, false)) return failed(out, {"Forwarding failed"});
    const std::string folder_text = std::to_string(folder);
    for (int id : job.ids) {
        int pos = fld_find_id(ms, id);
        if (folder == 0 && pos >= 0 && fld_rec_at(ms, pos)[fi_flags].find("rbody,") != std::string::npos) {
            // A stub goes only with its body; without it the command ends
            // here, so nothing is forwarded half and nothing is deleted.
            if (!ms.remote_body(pos)) {
                out.errors.push_back(text_of("pop read of remote msg failed\n"));
                return failed(out, {"Cannot get message to forward", "Forwarding failed"});
            }
            fld_write(ms, 0);
            pos = fld_find_id(ms, id);
        }
        if (!msg_read_file(ms, folder_text, std::to_string(id)))
            return failed(out, {"Cannot get message to forward", "Forwarding failed"});
        resend_result r = job.forward_one ? job.forward_one() : resend_result{};
        for (send_text& t : r.notes) out.errors.push_back(std::move(t));
        if (!r.message.empty()) out.errors.push_back(std::move(r.message));
        if (!r.sent) return failed(out, {"Forwarding failed"});
        ++out.forwarded;
        // Marked once it went: a message that could not be sent is not shown as forwarded.
        pos = fld_find_id(ms, id);
        if (pos >= 0) {
            flag_add(fld_rec_at(ms, pos)[fi_flags], "forwarded,");
            fld_write(ms, folder);
        }
    }
    if (job.delete_after) {
        pop_quit(ms, 0);
        const int slot = ms.settings_of_user().pop_cur;
        if (!pop_open(ms, slot)) return failed(out, {"Can't open pop link", "Forwarding failed"});
        pop_stat(ms);
        if (!fld_readxov(ms, folder, false)) return failed(out, {"Forwarding failed"});
        // Each message's position is looked up right before its server
        // delete, which speaks only to the account holding it.
        for (int id : job.ids) {
            report_debugf("Deleting message %d %s\n", id, folder_text.c_str());
            if (folder == 0) {
                const int pos = fld_find_id(ms, id);
                if (pos >= 0) fld_pop_delete(ms, pos);
            }
        }
        // The server commits the deletes at QUIT, before the folder forgets the records: a kill in
        // between leaves records whose server copies are gone (the next check drops them), never a
        // server copy without its record, which the next check would fetch again.
        pop_quit(ms, 0);
        fld_items_del(ms, folder, job.ids);
    }
    out.ok = true;
    return out;
}
