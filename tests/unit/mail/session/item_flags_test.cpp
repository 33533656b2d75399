// Flag words of a stored message: added once, and never written by a
// request that holds no lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/lang.h"
#include "lib/report.h"
#include "mail/store/folder_index.h"
#include "mail/store/item_flags.h"
#include "mail/session/mail_session.h"
#include "mail/message/addr.h"
#include "tests/unit/temp_dir.h"

namespace {

// Reads the whole index as one text; an index that can't be opened gives an empty string.
std::string index_text(const temp_dir& d) {
    std::ifstream f(d.path / "0" / "index.dat");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes an item file and an index with one record. Fields 3 to 23 are empty: 2 TABs around "uid",
// 21 from the loop and the closing one make 24. Each stream is a temporary, so it is closed and
// flushed at the end of its statement.
void one_message(const temp_dir& d, int id, const std::string& flags) {
    std::filesystem::create_directories(d.path / "0");
    std::ofstream(d.path / "0" / ("m_" + std::to_string(id) + ".dat")) << "Subject: x\r\n\r\nbody\r\n";
    std::string line = std::to_string(id) + "\tuid\t" + flags;
    for (int i = 3; i < index_field_count; ++i) line += "\t";
    std::ofstream(d.path / "0" / "index.dat") << line << "\t\n";
}

}  // namespace

TEST(ItemFlags, AddedOnceAndNotInReadOnlyRequests) {
    report_reset();
    lang_off();
    temp_dir d;
    mail_session ms;
    ms.folder_cfg.user_dir = d.path.string();
    one_message(d, 5, "unseen,");
    ms.read_only = true;
    // Read-only comes first, while the word is still missing, so the unchanged index is due to the
    // refusal and not to a flag already set.
    EXPECT_EQ(item_flag_add(ms, 0, "5", "read,"), item_flag_outcome::read_only);
    EXPECT_EQ(index_text(d).find("read,"), std::string::npos);
    ms.read_only = false;
    EXPECT_EQ(item_flag_add(ms, 0, "5", "read,"), item_flag_outcome::added);
    // The new word goes behind those already there.
    EXPECT_NE(index_text(d).find("unseen,read,"), std::string::npos) << index_text(d);
    EXPECT_EQ(item_flag_add(ms, 0, "5", "read,"), item_flag_outcome::present);
    EXPECT_EQ(item_flag_add(ms, 0, "6", "read,"), item_flag_outcome::not_found);
}

TEST(AddrList, CleanKeepsBareAddressesAndQuotedCommas) {
    EXPECT_EQ(addr_list_clean("no address here"), "no address here");
    // Neither the comma inside the quotes nor the one inside the comment splits an address.
    EXPECT_EQ(addr_list_clean("\"Lee, Ann\" <ann@x.test>, bob@x.test (Bob, B)"), "ann@x.test,bob@x.test");
    addr_tokenizer t("a \"b c\" (d, e) f", ", ", comment_rule::nested);
    std::vector<std::string> got;
    while (auto tok = t.next()) got.emplace_back(*tok);
    // Quotes and parentheses stay part of their tokens.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "\"b c\"", "(d, e)", "f"}));
}
