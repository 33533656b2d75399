// The PGP engine of this installation: every operation fails with an empty
// explanation and the key list is empty, so callers always take their
// failure path.
#include "mail/pgp/pgp_engine.h"

#include <gtest/gtest.h>

TEST(PgpEngine, EveryOperationFailsWithoutAnExplanation) {
    pgp_keylist keys;
    const pgp_outcome outcomes[] = {
        pgp_key_generate("/tmp/pgp", "RSA", 2048, "Ann <ann@x>", 0, "secret"),
        pgp_keylist_read("/tmp/pgp", keys),
        pgp_key_delete("/tmp/pgp", "Ann <ann@x>"),
        pgp_key_extract("/tmp/pgp", "Ann <ann@x>", "/tmp/pgp.sig"),
        pgp_encrypt("/tmp/pgp", "b@x", "", "/tmp/in", "/tmp/out", ""),
        pgp_decrypt("/tmp/pgp", "secret", "/tmp/in", "/tmp/out"),
        pgp_key_add("/tmp/pgp", "/tmp/m_1.dat"),
    };
    for (const pgp_outcome& o : outcomes) {
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.message, "");
    }
    EXPECT_EQ(pgp_keylist_count(keys), 0);
    EXPECT_EQ(pgp_keylist_field(keys, 0, k_pgp_field_user_id), "");
    EXPECT_EQ(pgp_keylist_field(keys, -1, 9), "");
}
