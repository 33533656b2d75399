/*
 * Answers the store's calls for server deletes and remote bodies, through a call point in `calls`
 * when set and the engine's own function otherwise, and empties the session between requests.
 */
#include "mail/session/mail_session.h"

void mail_session::server_delete_at(int pos) {
    if (calls.pop_delete_item)
        calls.pop_delete_item(*this, pos);
    else
        pop_delete_item(*this, pos);
}

bool mail_session::server_delete_copy(const pop_item_ref& ref) {
    if (calls.pop_delete_copy) return calls.pop_delete_copy(*this, ref);
    return pop_delete_item(*this, ref, false);
}

bool mail_session::remote_body(int pos) {
    if (calls.fetch_remote_body) return calls.fetch_remote_body(*this, pos);
    int quota = 0;
    // Anything but 1 counts as no body; the quota is local and dropped here.
    return fetch_remote_body(*this, pos, quota) == 1;
}

void mail_session::reset() {
    fld_store_reset(*this);
    fld_ops_reset(*this);
    msgbuf_clear(*this);
    restore_message(*this);
    msgbuf_clear(*this);
    pop_reset(*this);
    newmail_reset(*this);
    rule_log.clear();
    domain_pophost.clear();
}
