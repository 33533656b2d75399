/*
 * Rewrites a login name in place, one byte for one byte, so "j.doe" becomes "j_doe" unless
 * allow.dot is set.
 */
#include "mail/pop3/pop3_names.h"

std::string& user_dirname_sanitize(std::string& name, dirname_allow allow) {
    for (char& c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
                          c == '%' || (c == '.' && allow.dot) || (c == '-' && allow.dash) ||
                          (c == '/' && allow.slash);
        if (!keep) c = '_';
    }
    return name;
}
