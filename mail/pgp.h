// The PGP engine interface. This installation has no engine behind it:
// every operation reports failure with an empty message, so the PGP pages
// and the decryption of a message section end in their failure texts.
#pragma once

#include <string>

struct pgp_result {
    bool ok = false;
    std::string message;  // the engine's message ("" here)
};

// Decrypts the file at `in` into the file at `out` with the pass phrase,
// using the key ring in `dir`.
pgp_result pgp_decrypt(const std::string& dir, const std::string& pass_phrase, const std::string& in,
                       const std::string& out);
