/*
 * Reports failure for a decryption at once, touching neither file.
 */
#include "mail/pgp.h"

pgp_result pgp_decrypt(const std::string&, const std::string&, const std::string&, const std::string&) {
    return {};
}
