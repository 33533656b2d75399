/*
 * Drives the code that turns a posted settings form into user settings. The form tests put item
 * names and values in a map and pass it on as a lookup function, which lets the tested code tell
 * an absent item from an empty one. Applying a form changes the settings in place and returns
 * notes about adjusted numbers. Checking a form takes no settings object and returns a refusal
 * with its reason, so it can run before anything is applied. The remaining tests call the
 * address-line and sort-key helpers directly.
 */
#include "web/settings/settings_form.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// stored_user seals with this key and login and the tests open with the same pair; changing one
// side alone would make the password comparisons fail.
constexpr std::string_view k_key = "0123456789abcdef0123456789abcdef";
constexpr std::string_view k_login = "jo@mail.example.org";

// The lookup captures this, so a form must outlive the function it hands out; the tests keep it in
// a named variable for that reason. The transparent std::less<> lets find() take a string_view
// without building a string.
struct form {
    std::map<std::string, std::string, std::less<>> items;
    settings_item lookup() const {
        return [this](std::string_view n) -> std::optional<std::string> {
            auto it = items.find(n);
            // An item posted empty comes back as an empty string, not as nullopt. The two mean
            // different things to the code under test.
            if (it == items.end()) return std::nullopt;
            return it->second;
        };
    }
};

// A user whose account 0 holds a password read from the settings file.
user_settings stored_user() {
    user_settings s;
    s.pop[0].host = "mail.example.org";
    s.pop[0].user = "jo";
    s.pop[0].password.set("old-secret");
    const std::string sealed = s.pop[0].password.field(k_key, k_login, 0);
    // The clear text is thrown away and only the sealed field is loaded again, so a later open()
    // has to work from the sealed form. Sealing and loading both name slot 0.
    s.pop[0].password = pop_password{};
    s.pop[0].password.load(sealed, 0);
    // Only the presence of the mark is tested, so a filler of 64 characters will do.
    s.pass_checked = std::string(64, 'a');
    return s;
}

// A stored password stays only with the host and user it was saved for. The host is compared
// without regard to letter case, and a value of stars counts as "not retyped". Changing jo to joe
// therefore drops the password, and stars sent along with another host do not bring it back.
TEST(settings_form, account_0_password_belongs_to_its_host_and_user) {
    struct row {
        const char* what;
        std::map<std::string, std::string, std::less<>> items;
        const char* password;  // what account 0 holds afterwards
        bool mark_kept;        // the checked-password mark stays
    } rows[] = {
        {"same account, empty password", {{"pop_name0", "mail.example.org"}, {"pop_user0", "jo"}}, "old-secret", true},
        {"host in other letter case", {{"pop_name0", "MAIL.Example.org"}, {"pop_user0", "jo"}}, "old-secret", true},
        {"stars placeholder", {{"pop_name0", "mail.example.org"}, {"pop_user0", "jo"}, {"pop_pass0", "*****"}},
         "old-secret", true},
        {"other host", {{"pop_name0", "evil.example.net"}, {"pop_user0", "jo"}}, "", false},
        {"other user", {{"pop_name0", "mail.example.org"}, {"pop_user0", "joe"}}, "", false},
        {"other host with stars", {{"pop_name0", "evil.example.net"}, {"pop_user0", "jo"}, {"pop_pass0", "***"}}, "",
         false},
        {"other host, new password", {{"pop_name0", "new.example.org"}, {"pop_user0", "jo"}, {"pop_pass0", "fresh"}},
         "fresh", false},
        {"same account, new password", {{"pop_name0", "mail.example.org"}, {"pop_user0", "jo"}, {"pop_pass0", "fresh"}},
         "fresh", false},
    };
    for (const row& r : rows) {
        // Each row needs its own user, because applying the slot changes the password and the
        // mark.
        user_settings s = stored_user();
        form f{r.items};
        settings_pop_slot0(s, f.lookup());
        // A slot without a password opens to an empty string, so one comparison covers the kept,
        // replaced and dropped cases.
        EXPECT_EQ(s.pop[0].password.open(k_key, k_login), r.password) << r.what;
        // A new password for the same account also loses the mark, since the mark was made for the
        // old password.
        EXPECT_EQ(s.pass_checked.has_value(), r.mark_kept) << r.what;
    }
}

// An empty pop_name0 counts as no host, and then the other account 0 items are ignored with it.
TEST(settings_form, account_0_untouched_without_a_host_item) {
    user_settings s = stored_user();
    s.pop[0].del = 1;
    form f{{{"pop_name0", ""}, {"pop_user0", "someone"}, {"pop_pass0", "x"}, {"pop_port0", "995"}}};
    settings_apply_form(s, f.lookup(), {});
    EXPECT_EQ(*s.pop[0].host, "mail.example.org");
    EXPECT_EQ(*s.pop[0].user, "jo");
    // The form has no item for del. Its staying 1 shows that the slot was skipped as a whole and
    // not filled from absent items.
    EXPECT_EQ(s.pop[0].del, 1);
    EXPECT_EQ(s.pop[0].password.open(k_key, k_login), "old-secret");
}

// A refresh below fetch_min is raised to it (30 becomes 200), but 0 stays 0. The download limits
// are cut to their maximum (5000 becomes 4000), and a value exactly at the maximum passes
// unchanged.
TEST(settings_form, numbers_follow_their_limits) {
    settings_save_rules rules;
    rules.fetch_min = 200;
    rules.max_dkbytes = 4000;
    rules.max_dmsgs = 100;
    struct row {
        const char* refresh;
        int refresh_out;
        const char* kbytes;
        int kbytes_out;
        const char* msgs;
        int msgs_out;
        // Not one note per changed number: the first row changes refresh and kbytes and expects
        // one note, the last row changes three numbers and expects two.
        std::size_t notes;
    } rows[] = {
        {"30", 200, "5000", 4000, "50", 50, 1},
        {"0", 0, "0", 123, "-4", 77, 0},    // 0 and below leave the download limits as they were
        {"600", 600, "4000", 4000, "101", 100, 1},
        {"199", 200, "9999", 4000, "999", 100, 2},
    };
    for (const row& r : rows) {
        user_settings s;
        // 123 and 77 differ from the posted numbers and the limits, so finding them afterwards
        // proves that the fields were left alone.
        s.max_download_kbytes = 123;
        s.max_download_msgs = 77;
        form f{{{"refresh", r.refresh}, {"max_download_kbytes", r.kbytes}, {"max_download_msgs", r.msgs}}};
        const auto notes = settings_apply_form(s, f.lookup(), rules);
        EXPECT_EQ(s.refresh, r.refresh_out) << r.refresh;
        EXPECT_EQ(s.max_download_kbytes, r.kbytes_out) << r.kbytes;
        EXPECT_EQ(s.max_download_msgs, r.msgs_out) << r.msgs;
        EXPECT_EQ(notes.size(), r.notes) << r.refresh;
    }
}

// Once a parent is set, the form can neither remove it nor change the accept and reject lists.
TEST(settings_form, child_account_keeps_its_parent_and_screening) {
    user_settings s;
    s.parent = "mum@example.org";
    s.accept = {"a@example.org"};
    form f{{{"parent", ""}, {"accept_from", "x@example.org"}, {"reject_from", "y@example.org"}}};
    settings_apply_form(s, f.lookup(), {});
    EXPECT_EQ(*s.parent, "mum@example.org");
    EXPECT_EQ(s.accept, std::vector<std::string>{"a@example.org"});
    EXPECT_TRUE(s.reject.empty());

    user_settings free_user;
    form empty_parent{{{"parent", ""}}};
    settings_apply_form(free_user, empty_parent.lookup(), {});
    EXPECT_FALSE(free_user.parent) << "an empty item makes no parent (the children would go unwritten)";
}

// The settings start with popall on and a sort key set, so that the form's effect of clearing them
// can be seen.
TEST(settings_form, options_template_set_sort_key_and_texts) {
    user_settings s;
    s.popall = 1;
    s.sort_on = "subject:";
    form f{{{"tpl_set", "4"}, {"tpl_set2", "checked"}, {"tpl_set7", "checked"}, {"tpl_set9", ""},
            {"nosortaddr", "ON"}, {"wysiwyg", "turn-on"}, {"sort_on", "Arrival"},
            {"sig", std::string(5000, 's')}, {"real_name", std::string(600, 'n')}}};
    settings_apply_form(s, f.lookup(), {});
    // The checked tpl_set7 wins over the 4 in tpl_set and over tpl_set2. The item tpl_set9 is
    // present but empty, so it does not count.
    EXPECT_EQ(s.tpl_set, 7);
    EXPECT_EQ(s.popall, 0) << "an absent option is off";
    // The posted value was "ON": letter case does not matter.
    EXPECT_EQ(s.nosortaddr, 1);
    EXPECT_EQ(s.wysiwyg, 1) << "\"on\" anywhere in the value";
    EXPECT_FALSE(s.sort_on) << "arrival order is no key";
    // Applying cuts an overlong text to its limit without complaint. Telling the user is left to
    // settings_check_form, which the last test covers.
    EXPECT_EQ(s.sig.size(), k_sig_max);
    EXPECT_EQ(s.real_name.size(), k_reply_name_max) << "what the settings file reads back";

    user_settings noedit;
    noedit.real_name = "Kept";
    settings_save_rules rules;
    // With this rule the posted name is ignored and the old one stays, while the rest of the form
    // is still applied.
    rules.noedit_real_name = true;
    form g{{{"real_name", "Changed"}, {"tpl_set", "30"}}};
    settings_apply_form(noedit, g.lookup(), rules);
    EXPECT_EQ(noedit.real_name, "Kept");
    EXPECT_EQ(noedit.tpl_set, 0) << "set 30 does not exist";
}

TEST(settings_form, address_lines_keep_the_typed_order_once_each) {
    // Lines may end in CRLF or LF; blank lines and lines without an address are dropped. The last
    // line repeats the address of the Ann line, so the first spelling, with its name, is the one
    // kept.
    EXPECT_EQ(settings_address_lines("b@example.org\r\n\r\nAnn <a@example.org>\nnot an address\na@example.org\n"),
              (std::vector<std::string>{"b@example.org", "Ann <a@example.org>"}));
    EXPECT_TRUE(settings_address_lines("").empty());
}

// A usable key gets "selected" appended to form a variable name. Keys that start with the user
// prefix are refused, as are empty ones and those with a blank, a line break, a bar or an angle
// bracket.
TEST(settings_form, sort_key_variable_only_for_plain_keys) {
    EXPECT_EQ(settings_sort_var("subject:", "u_"), "subject:selected");
    EXPECT_EQ(settings_sort_var("-datetime", "u_"), "-datetimeselected");
    for (const char* key : {"u_colour", "a b", "x\ny", "x|y", "", "x<y"})
        EXPECT_FALSE(settings_sort_var(key, "u_")) << key;
    // An empty prefix has to mean "no prefix". Every key begins with the empty string, so a bare
    // prefix comparison would refuse them all.
    EXPECT_EQ(settings_sort_var("u_colour", ""), "u_colourselected");
}

}  // namespace

TEST(settings_form, values_a_send_could_not_carry_are_refused_before_anything_applies) {
    const std::string address = "jo@mail.example.org";
    // The blank at position 100 leaves the length at the limit but gives the header a place to
    // fold.
    const std::string spaced = std::string(k_reply_name_max, 'n').replace(100, 1, " ");
    // "@example.org" has 12 characters, so the address comes to exactly k_reply_name_max; the row
    // that puts an x in front is one over.
    const std::string long_reply = std::string(k_reply_name_max - 12, 'r') + "@example.org";
    struct row {
        std::map<std::string, std::string, std::less<>> items;
        settings_save_rules rules;
        std::string reason;  // the start of the refusal; "" for none
    };
    settings_save_rules noedit;
    // Fields the user may not edit are not checked either: the overlong name that is refused under
    // the default rules passes under these.
    noedit.noedit_real_name = noedit.noedit_reply_to = true;
    // Limits are tried at the last allowed length and one past it. A signature has two of them:
    // k_sig_max characters on a single line fail for the line, while k_sig_max + 1 line breaks
    // have no long line and fail for the total.
    const std::vector<row> rows = {
        {{{"real_name", std::string(k_reply_name_max, 'n')}}, {}, ""},
        {{{"real_name", std::string(k_reply_name_max + 1, 'n')}}, {}, "The name is too long"},
        {{{"real_name", std::string(k_reply_name_max + 1, 'n')}}, noedit, ""},
        {{{"dflt_reply", long_reply}}, {}, ""},
        {{{"dflt_reply", "x" + long_reply}}, {}, "The reply address is too long"},
        // Both at their limit: the From line folds between them.
        {{{"real_name", spaced}, {"dflt_reply", long_reply}}, {}, ""},
        // Quoted pairs double a name without white space past a line.
        {{{"real_name", std::string(k_reply_name_max, '"')}}, {}, "The name and the reply address do not fit"},
        {{{"real_name", std::string(k_reply_name_max, '"')}}, noedit, ""},
        {{{"sig", std::string(k_sig_max, 's')}}, {}, "A line of the signature is too long"},
        {{{"sig", std::string(k_sig_line_max, 's') + "\r\n" + std::string(k_sig_line_max, 's')}}, {}, ""},
        {{{"sig", "short\r\n" + std::string(k_sig_line_max + 1, 's') + "\r\nend"}}, {}, "A line of the signature"},
        {{{"sig", std::string(k_sig_max + 1, '\n')}}, {}, "The signature is too long"},
    };
    for (const row& r : rows) {
        const form f{r.items};
        const auto refused = settings_check_form(f.lookup(), r.rules, "", address);
        const std::string what = r.items.begin()->first + " of " + std::to_string(r.items.begin()->second.size());
        if (r.reason.empty()) {
            // The streamed refused->reason is evaluated only if the expectation fails, which is
            // when refused holds a value.
            EXPECT_FALSE(refused) << what << ": " << refused->reason;
        } else {
            // ASSERT, because the next line dereferences refused.
            ASSERT_TRUE(refused) << what;
            // rfind with position 0 is a starts-with test, so a row needs to give only the
            // beginning of the message.
            EXPECT_EQ(refused->reason.rfind(r.reason, 0), 0u) << what << ": " << refused->reason;
        }
    }
    // Every line a send writes for the longest pair allowed stays within the wire's limit.
    EXPECT_TRUE(sender_headers_fit(spaced, long_reply));
    // Ties the signature limit to the wire limit: the longest line must still fit with
    // line_suffix_max and one more octet added. Raising k_sig_line_max alone can break this.
    EXPECT_LE(k_sig_line_max + line_suffix_max + 1, smtp_line_octets_max);
}
