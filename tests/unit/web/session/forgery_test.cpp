#include "web/session/forgery.h"

#include <gtest/gtest.h>

// Origins are compared as scheme, host and port; case and a written
// default port do not matter, anything unreadable is another origin.
TEST(Forgery, OriginCanonical) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"HTTP://Mail.Example.ORG", "http://mail.example.org"},
        {"http://mail.example.org:80", "http://mail.example.org"},
        {"https://mail.example.org:443", "https://mail.example.org"},
        {"https://mail.example.org:80", "https://mail.example.org:80"},
        {"http://mail.example.org:0080", "http://mail.example.org"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://[::1]", "http://[::1]"},
        {"null", ""},
        {"", ""},
        {"file://", ""},
        {"ftp://mail.example.org", ""},
        {"http://", ""},
        {"http://mail.example.org/", ""},
        {"http://user@mail.example.org", ""},
        {"http://mail.example.org:8o", ""},
        {"http://mail.example.org:123456", ""},
        {"http://mail example.org", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_canonical(c.in), c.out) << c.in;
}

TEST(Forgery, OwnOriginFromTheRequest) {
    const struct {
        bool https;
        const char* http_host;
        const char* server_name;
        long port;
        const char* own;
    } cases[] = {
        {false, "127.0.0.1:8080", "localhost", 8080, "http://127.0.0.1:8080"},
        {false, "mail.example.org", "ignored", 8080, "http://mail.example.org"},  // the browser's port: the default
        {true, "Mail.Example.org:443", "x", 443, "https://mail.example.org"},
        {false, "", "localhost", 80, "http://localhost"},
        {false, "", "localhost", 8081, "http://localhost:8081"},
        {true, "", "localhost", 0, "https://localhost"},
        {false, "", "", 80, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(own_origin(c.https, c.http_host, c.server_name, c.port), c.own) << c.http_host << " " << c.server_name;
}

TEST(Forgery, ForeignRequests) {
    const std::string own = "http://127.0.0.1:8080";
    const struct {
        const char* origin;
        const char* fetch_site;
        bool foreign;
    } cases[] = {
        {"http://127.0.0.1:8080", "", false},
        {"http://127.0.0.1:8080", "same-origin", false},
        {"HTTP://127.0.0.1:8080", "", false},
        {"http://127.0.0.1:8081", "", true},          // another port of the same host
        {"http://127.0.0.1:8081", "same-origin", true},  // the Origin decides when present
        {"https://127.0.0.1:8080", "", true},
        {"http://127.0.0.2:8080", "", true},
        {"http://127.0.0.1", "", true},
        {"garbage", "", true},
        // "null": the own form under no-referrer, or a sandboxed frame elsewhere.
        {"null", "same-origin", false},
        {"null", "", false},
        {"null", "cross-site", true},
        {"NULL", "same-site", true},
        {"", "", false},                                 // an old browser or a phone
        {"", "same-origin", false},
        {"", "none", false},                             // typed or bookmarked
        {"", "same-site", true},
        {"", "cross-site", true},
        {"", "Cross-Site", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(foreign_request(c.origin, c.fetch_site, own), c.foreign) << c.origin << " / " << c.fetch_site;
    // Without a known own origin any Origin is foreign.
    EXPECT_TRUE(foreign_request("http://127.0.0.1:8080", "", ""));
}
