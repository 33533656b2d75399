/*
 * Checks message_ids, which pulls well-formed identifiers out of header text in their order of
 * appearance, and reply_ids_of, which builds the two threading fields of a reply.
 */
#include "mail/message/message_ids.h"

#include <gtest/gtest.h>

#include <string>

TEST(MessageIds, WellFormedOnesInOrder) {
    struct row {
        const char* value;
        std::vector<std::string> ids;
    } rows[] = {
        {"<a@b>", {"<a@b>"}},
        {"  <a@b>\r\n\t<c.d@e>  junk <f@g>", {"<a@b>", "<c.d@e>", "<f@g>"}},
        {"<a b@c> <ok@x>", {"<ok@x>"}},            // a blank inside: not an identifier
        {"<a\r\nBcc: x@y> <ok@x>", {"<ok@x>"}},     // nor a line break
        {"<<a@b>>", {"<a@b>"}},
        {"<> <a@b", {}},
        {"", {}},
    };
    for (const row& r : rows) EXPECT_EQ(message_ids(r.value), r.ids) << r.value;
    EXPECT_TRUE(message_ids("<" + std::string(message_id_max, 'a') + ">").empty());
}

TEST(MessageIds, ReplyThreadsOnTheOriginal) {
    reply_ids r = reply_ids_of("<m3@x>", "<m1@x>\r\n <m2@x>");
    EXPECT_EQ(r.in_reply_to, "<m3@x>");
    EXPECT_EQ(r.references, "<m1@x> <m2@x> <m3@x>");
    // With no identifier to answer, In-Reply-To stays empty and the earlier references pass
    // through unchanged.
    r = reply_ids_of("", "<m1@x>");
    EXPECT_EQ(r.in_reply_to, "");
    EXPECT_EQ(r.references, "<m1@x>");
    std::string many;
    for (int i = 0; i < 30; ++i) many += "<" + std::to_string(i) + "@x> ";
    // Thirty old identifiers plus the new one make 31 candidates. The cut to references_ids_max
    // must spare the newest end, so <29@x> and <new@x> survive.
    r = reply_ids_of("<new@x>", many);
    EXPECT_EQ(message_ids(r.references).size(), references_ids_max);
    EXPECT_TRUE(r.references.ends_with("<29@x> <new@x>"));
}
