// The PGP engine interface: key generation, the key list, key export,
// delete and import, and the encryption and decryption of mail. Every
// operation takes the user's key directory ("pgp" in the user directory)
// where it needs one and answers with an outcome: success, or failure with
// the engine's explanation.
//
// This installation has no engine behind the interface: every operation
// fails with an empty explanation, and the key list holds no key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether an engine is behind the interface: pages offer the PGP commands
// only then.
inline constexpr bool pgp_engine_present = false;

// Characters of an engine's explanation that callers show.
inline constexpr std::size_t k_pgp_message_max = 511;
// Fields of one key in the key list: 3 is the user id, 4 the key text.
inline constexpr int k_pgp_key_fields = 5;
inline constexpr int k_pgp_field_user_id = 3;
inline constexpr int k_pgp_field_key = 4;

struct pgp_outcome {
    bool ok = false;
    std::string message;  // the engine's explanation of a failure (at most k_pgp_message_max)
};

// A loaded key list; it lives as long as the caller keeps it.
class pgp_keylist {
public:
    int count() const { return 0; }
    std::string field(int key, int field) const;
};

// Start-up with the `randomdevice` setting (called once when it is set), and the request end.
void pgp_init(std::string_view randomdevice);
void pgp_end();

// The user id is a name, a blank and the address in angle brackets.
pgp_outcome pgp_key_generate(std::string_view dir, std::string_view key_type, long key_size,
                             std::string_view user_id, long key_life, std::string_view pass_phrase);
// Loads the key list into keys.
pgp_outcome pgp_keylist_read(std::string_view dir, pgp_keylist& keys);
int pgp_keylist_count(const pgp_keylist& keys);
// Field 0..4 of key i ("" out of range).
std::string pgp_keylist_field(const pgp_keylist& keys, int key, int field);
pgp_outcome pgp_key_delete(std::string_view dir, std::string_view user_id);
// Writes the key to out_path.
pgp_outcome pgp_key_extract(std::string_view dir, std::string_view user_id, std::string_view out_path);
// Encrypts (and signs, with a signer) in_path into out_path.
pgp_outcome pgp_encrypt(std::string_view dir, std::string_view recipients, std::string_view signer,
                        std::string_view in_path, std::string_view out_path, std::string_view default_key);
// Decrypts in_path into out_path (the plain text).
pgp_outcome pgp_decrypt(std::string_view dir, std::string_view pass_phrase, std::string_view in_path,
                        std::string_view out_path);
// Adds the keys found in the message file.
pgp_outcome pgp_key_add(std::string_view dir, std::string_view message_path);
