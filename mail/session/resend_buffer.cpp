/*
 * Resends the buffered message: copies the user's settings into plain values, runs the resend on
 * them and writes changes back through hooks.
 */
#include "mail/session/resend_buffer.h"

#include "mail/core/user_settings.h"
#include "mail/store/msgbuf.h"
#include "mail/store/store_engine.h"

resend_result resend_message(store_engine& ms, const resend_request& rq, const resend_sender& who,
                             const resend_settings& s, const smtp_target& t, const resend_hooks& h) {
    user_settings& u = ms.settings_of_user();
    resend_user values;
    values.known = ms.user != nullptr;
    values.real_name = u.real_name;
    values.autocc = u.send_autocc != 0;
    values.autoadd = u.autoadd != 0;
    values.autoadda = u.autoadda != 0;
    values.v_myfrom = u.v_myfrom;
    values.sends = u.sends;
    values.send_day = u.send_day;
    // A copy, since two callbacks are replaced here; any the caller set for them is not used. They
    // hold references to this session, so they must not outlive it.
    resend_hooks hooks = h;
    hooks.recent_add = [&u](const std::string& addr) { return recent_add(u, addr); };
    hooks.changed = [&ms, &u](const resend_user& v) {
        u.v_myfrom = v.v_myfrom;
        u.sends = v.sends;
        u.send_day = v.send_day;
        ms.rq().settings_changed();
    };
    return resend_message(msgbuf_text(ms), values, rq, who, s, t, hooks);
}
