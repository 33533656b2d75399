// The sender addresses of the login: the POP3 mailbox name, the login's own
// address (the envelope sender), the sender address that mail carries and
// the mail domain, each by the configuration and the user's settings.
#pragma once

#include <string>
#include <string_view>

struct request_context;

constexpr size_t reply_copy_max = 1999;      // characters of the request's "reply" taken

// The POP3 mailbox name of a login: cut at its second '@' (or its first), suffix and prefix lengths dropped.
std::string user_mailbox_name(request_context& ctx, std::string_view login);
// The login's own address, whatever sender address the request names: the login without its POP host when the
// mailbox name holds '@', else mailbox "@" mail domain. The envelope sender of outgoing mail.
std::string user_login_address(request_context& ctx);
// The user's sender address (the request's "reply" unless noedit_reply_to is set, else the stored default reply).
std::string user_from_address(request_context& ctx);
// The mail domain: the login's domain override, else the `domain` setting, else the POP host of the login.
std::string mail_domain_of(request_context& ctx);
