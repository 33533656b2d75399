/*
 * Answers the PGP operations without doing any work. Those that return an outcome go through
 * unavailable(), so giving one of them real work means replacing its call while the others keep
 * failing. No state is kept between calls.
 */
#include "mail/pgp/pgp_engine.h"

namespace {

// What every operation answers here: there is no engine to do the work.
pgp_outcome unavailable() { return pgp_outcome{}; }

}  // namespace

std::string pgp_keylist::field(int, int) const { return ""; }

void pgp_init(std::string_view) {}
void pgp_end() {}

pgp_outcome pgp_key_generate(std::string_view, std::string_view, long, std::string_view, long, std::string_view) {
    return unavailable();
}
pgp_outcome pgp_keylist_read(std::string_view, pgp_keylist&) { return unavailable(); }
int pgp_keylist_count(const pgp_keylist& keys) { return keys.count(); }
std::string pgp_keylist_field(const pgp_keylist& keys, int key, int field) {
    // With count() at 0 even key 0 fails the test key >= keys.count(), so field() below is not
    // reached. Fields 0 to 4 are in range.
    if (key < 0 || key >= keys.count() || field < 0 || field >= k_pgp_key_fields) return "";
    return keys.field(key, field);
}
pgp_outcome pgp_key_delete(std::string_view, std::string_view) { return unavailable(); }
pgp_outcome pgp_key_extract(std::string_view, std::string_view, std::string_view) { return unavailable(); }
pgp_outcome pgp_encrypt(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                        std::string_view) {
    return unavailable();
}
pgp_outcome pgp_decrypt(std::string_view, std::string_view, std::string_view, std::string_view) {
    return unavailable();
}
pgp_outcome pgp_key_add(std::string_view, std::string_view) { return unavailable(); }
