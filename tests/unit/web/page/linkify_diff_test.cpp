// The URL and address links of a text against the two passes they replaced
// (kept here as they stood): the same output, byte for byte, on a table of
// awkward texts and on texts built from awkward pieces, under every link
// setting.
#include "web/page/escape.h"
#include "web/page/script_filter.h"
#include "web/page/shift_runs.h"
#include "web/page/text_html.h"

#include "lib/html_entities.h"
#include "lib/setting_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace previous {

bool is_boundary(char c) {
    switch (c) {
    case esc_byte: case '<': case '>': case ',': case '(': case ')':
    case '\n': case '\r': case ' ': case '\t':
        return true;
    default:
        return false;
    }
}

void old_linkify_urls(std::string& t) {
    static const std::string_view schemes[] = {"https:", "http:", "ftp:"};
    const bool wml = escape_wml_mode();
    const bool no_cmd_url = escape_setting_true(setting::no_cmd_url);
    const std::string newpage_setting = escape_setting(setting::url_newpage);
    const bool newpage = newpage_setting.empty() || escape_setting_true(setting::url_newpage);
    const std::string opts = escape_setting(setting::inline_options);
    const std::string prog = escape_program_url();

    std::size_t i = 0;
    while (i < t.size()) {
        if (run_starts(t, i)) {
            i = run_end(t, i);
            continue;
        }
        bool scheme = false;
        for (auto s : schemes)
            if (t.compare(i, s.size(), s) == 0) scheme = true;
        if (!scheme) {
            ++i;
            continue;
        }
        if (i > 0 && static_cast<unsigned char>(t[i - 1]) >= 0x80) {
            ++i;
            continue;
        }
        std::size_t k = i;
        while (k < t.size()) {
            const char c = t[k];
            if (is_boundary(c)) break;
            std::string_view rest(t.data() + k, t.size() - k);
            if (c == '&' && (rest.starts_with("&#34;") || rest.starts_with("&gt;") ||
                             rest.starts_with("&quot;") || rest.starts_with("&lt;") ||
                             (wml && rest.starts_with("&apos;"))))
                break;
            ++k;
        }
        if (k > i && t[k - 1] == '.') --k;
        const std::string url = t.substr(i, k - i);
        std::string link;
        if (!no_cmd_url) {
            const std::string param = escape_url_param(url);
            link = std::string(newpage ? "<a target=\"newpage\" " : "<a ") + opts + " href=\"" + prog +
                   (wml ? "?cmd=url&amp;url=" : "?cmd=url&url=") + param + "\">" + url + "</a>";  // a WML deck is XML
        } else {
            link = std::string(newpage ? "<a target=\"newpage\" " : "<a ") + opts + " href=\"" + url +
                   "\">" + url + "</a>";
        }
        t.replace(i, k - i, link);
        i += link.size();
    }
}

void old_link_mailto(std::string& t) {
    const std::string& prefix = escape_compose_prefix();
    std::size_t i = 0;
    while (i < t.size()) {
        if (run_starts(t, i)) {
            i = run_end(t, i);
            continue;
        }
        if (t.compare(i, 5, "href=") == 0) {
            // skip an existing link up to the "</a>" that closes it
            bool quoted = false;
            std::size_t j = i + 5;
            for (; j < t.size(); ++j) {
                if (t[j] == '"') quoted = !quoted;
                else if (!quoted && t.compare(j, 4, "</a>") == 0) break;
            }
            i = j >= t.size() ? t.size() : j + 4;
            continue;
        }
        if (t[i] != '@') {
            ++i;
            continue;
        }
        const std::size_t at = i;
        if (at > 0 && static_cast<unsigned char>(t[at - 1]) >= 0x80) {
            ++i;
            continue;
        }
        // start of the address
        std::size_t start = 0;
        for (std::size_t j = at; j > 0;) {
            --j;
            const char c = t[j];
            if (c == '&' && j + 1 < t.size() && t[j + 1] == 'l') {
                start = j;
                if (j > 0 && t[j - 1] == '"') {
                    std::size_t q = t.rfind('"', j >= 2 ? j - 2 : 0);
                    start = (q != std::string::npos && q < j - 1) ? q : j - 1;
                }
                break;
            }
            if (is_boundary(c) || c == ':' || c == '"') {
                if (j > 0 && t[j - 1] == esc_byte)
                    start = j + 2;  // ESC "(" and its letter: the address starts after them
                else if (c == '<' || c == '"')
                    start = j;
                else
                    start = j + 1;
                break;
            }
        }
        // end of the address (exclusive)
        std::size_t end = at + 1;
        while (end < t.size()) {
            if (t.compare(end, 4, "&gt;") == 0) {
                end += 4;
                break;
            }
            if (is_boundary(t[end]) || t[end] == ':') break;
            ++end;
        }
        if (start >= at || end <= at + 1 || t[at + 1] == '@' || t[at - 1] == '@') {
            i = at + 1;
            continue;
        }
        const std::string addr = t.substr(start, end - start);
        std::string link;
        if (!prefix.empty())
            link = "<a href=\"" + prefix + url_escape(html_entity_decode(addr, entities_xml)) + "\">" + addr + "</a>";
        else
            link = "<a href=\"mailto:" + quot_escape(addr) + "\">" + addr + "</a>";
        t.replace(start, end - start, link);
        i = start + link.size();
    }
}

std::string old_text_linkify(std::string_view escaped) {
    std::string t(escaped);
    if (escape_setting_true(setting::no_ref_encode)) return t;
    old_linkify_urls(t);
    old_link_mailto(t);
    return t;
}

}  // namespace previous

struct link_env {
    std::map<std::string, std::string, std::less<>> settings;
    bool wml = false;

    void install() {
        escape_reset();
        escape_hooks h;
        h.wml_mode = [this] { return wml; };
        h.setting = [this](setting key) {
            auto it = settings.find(setting_name(key));
            return it == settings.end() ? std::string() : it->second;
        };
        h.program_url = [] { return std::string("/cgi-bin/qb"); };
        escape_install(h);
    }
};

const std::vector<std::string> awkward_texts = {
    "",
    "plain words only",
    "see http://x.org",
    "see http://x.org.",
    "(http://x.org/a_(b))",
    "http://x.org/path?a=1&amp;b=2 and more",
    "&lt;http://x.org/&gt;",
    "&quot;https://x.org/&quot; &#34;ftp://h/f&#34;",
    "&apos;http://x.org&apos;",
    "http://x.org,http://y.org",
    "xhttps:// ftp: http:",
    "https:https:http:",
    "\xe9http://x.org \xe9@x.org",
    "http://x.org/~jo@x end",
    "jo@x.org",
    "jo.smith@mail.x.org.",
    "mailto:jo@x.org",
    "Jo &lt;jo@x.org&gt;, Ann &lt;ann.b@y.org&gt;",
    "\"&lt;jo@x.org&gt;\" and \"q\" &lt;k@y&gt;",
    "a@@b a@b@c @b a@",
    "jo@xhttp://y.org/",
    "jo@x:http://y.org/",
    "To:jo@x Cc:ann@y",
    "href=\"x\" jo@x.org </a> k@y",
    "href=jo@x",
    "<a href=\"mailto:jo@x\">jo@x</a> k@y",
    "\x1b$Ba@b http://x\x1b(B c@d",
    "\x0e" "a@b http://x\x0f c@d http://y",
    "\x1b(Bjo@x.org",
    "\x1bjo@x",
    "http://x.org\x1b$B",
    "line one http://a.org\nline two b@c.org\r\n",
    "http://a.org<br>b@c.org<br>",
    "http://x.org/&amp;gt;y &amp;lt;jo@x&amp;gt;",
    "&lt;\"jo\"@x&gt;",
    "http://x.org/javascript:alert(1) onload=x@y.org",
    "java\nscript:http://x.org onclick=1 &lt;script&gt;",
    "http://x.org/?onload=1&amp;onx=2 jo@onmouseover.org",
    "vbscript:jo@x livescript:http://y",
    "ftp://h:21/f.txt.",
};

// Pieces that start, end or break links and addresses.
const std::vector<std::string> pieces = {
    "http://", "https://", "ftp://", "x.org", "/p", ".", ",", "(", ")", " ", "\n", "@", "jo", "a.b",
    "&lt;", "&gt;", "&quot;", "&#34;", "&apos;", "&amp;", "\"", ":", "href=", "</a>", "<a ",
    "\x1b$B", "\x1b(B", "\x0e", "\x0f", "\xe9", "mailto:", "h", "ttp", "=",
    "javascript:", "java\tscript:", "on", "onload", "onClick=", "onx =", "script", "<br>",
};

std::vector<std::string> generated_texts() {
    std::mt19937 rng(20270105);
    std::vector<std::string> out;
    for (int n = 0; n < 4000; ++n) {
        std::string t;
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < count; ++k) t += pieces[rng() % pieces.size()];
        out.push_back(t);
    }
    return out;
}

struct link_setup {
    const char* name;
    std::map<std::string, std::string, std::less<>> settings;
    bool wml;
    std::string compose_prefix;
};

TEST(LinkifyAgainstTwoPasses, SameOutputUnderEverySetting) {
    const link_setup setups[] = {
        {"defaults", {}, false, ""},
        {"direct links", {{"no_cmd_url", "true"}, {"url_newpage", "false"}}, false, ""},
        {"new page and options", {{"url_newpage", "1"}, {"inline_options", "class=\"ext\""}}, false, ""},
        {"odd quote in options", {{"inline_options", "title=\"x"}}, false, ""},
        {"wml", {}, true, ""},
        {"compose prefix", {}, false, "/qb?cmd=send&amp;utoken=u&amp;to="},
        {"no links", {{"no_ref_encode", "true"}}, false, ""},
    };
    std::vector<std::string> texts = awkward_texts;
    for (auto& t : generated_texts()) texts.push_back(std::move(t));
    link_env env;
    for (const auto& s : setups) {
        env.settings = s.settings;
        env.wml = s.wml;
        env.install();
        escape_set_compose_prefix(s.compose_prefix);
        for (const std::string& t : texts) {
            ASSERT_EQ(text_linkify(t), previous::old_text_linkify(t)) << s.name << ": " << t;
            std::string urls = t, old_urls = t;
            linkify_urls(urls);
            previous::old_linkify_urls(old_urls);
            ASSERT_EQ(urls, old_urls) << s.name << ": " << t;
            std::string mail = t, old_mail = t;
            link_mailto(mail);
            previous::old_link_mailto(old_mail);
            ASSERT_EQ(mail, old_mail) << s.name << ": " << t;
            // The script filter on the text's own bytes alone gives what it gave on the whole.
            std::string marks;
            const std::string linked = text_linkify_marked(t, marks);
            ASSERT_EQ(linked, text_linkify(t));
            ASSERT_EQ(marks.size(), linked.size());
            ASSERT_EQ(filter_marked(linked, marks, 0, script_filter), script_filter(previous::old_text_linkify(t)))
                << s.name << ": " << t;
        }
    }
    escape_reset();
}

// The filter leaves the program's own link markup alone and still defuses the
// same words where the message holds them.
TEST(LinkifyMarks, FilterSeesOnlyTheMessage) {
    link_env env;
    env.settings = {{"no_cmd_url", "true"}, {"url_newpage", "false"}, {"inline_options", "onclick=\"go()\""}};
    env.install();
    std::string marks;
    const std::string linked = text_linkify_marked("onclick=1 http://x.org", marks);
    EXPECT_EQ(filter_marked(linked, marks, 0, script_filter),
              "&#111;nclick=1 <a onclick=\"go()\" href=\"http://x.org\">http://x.org</a>");
    // from a byte on: the part before it is left out
    EXPECT_EQ(filter_marked(linked, marks, 10, script_filter),
              "<a onclick=\"go()\" href=\"http://x.org\">http://x.org</a>");
    escape_reset();
}

}  // namespace
