// The mail engine up to the new-mail check: the POP3 session's engine
// (mail/pop3/pop3_engine.h) with the check's results and the rule log of
// one request. The check, the rules and the forward take it by reference.
#pragma once

#include "mail/newmail/newmail.h"
#include "mail/pop3/pop3_engine.h"

#include <string>

struct newmail_engine : pop3_engine {
    newmail_state newmail;    // the new-mail check's results
    std::string rule_log;     // what the filtering rules did in this request (mail/newmail/rules.h)
};
