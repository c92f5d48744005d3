#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/loopback_url.hpp"

namespace kestrane::base {
namespace {

TEST(LoopbackOrigin, IsTheOwnOriginOfAPort) {
    EXPECT_EQ(loopback_origin(47615), "http://127.0.0.1:47615");
    EXPECT_EQ(localhost_origin(1), "http://localhost:1");
}

struct LoopbackCase {
    std::string url;
    bool loopback;
};

// The fault guarded here: the host was taken as everything before the authority's last ":", so
// "http://127.0.0.1:1@evil.invalid/" counted as this computer.
TEST(IsLoopbackUrl, LooksOnlyAtTheRealHost) {
    const LoopbackCase cases[] = {
        {"http://127.0.0.1:47615/app/", true},
        {"http://127.0.0.1/", true},
        {"https://localhost:8443?x", true},
        {"http://localhost", true},
        {"http://localhost#top", true},
        {"http://localhost:/", true},  // an empty port is the default port
        {"ws://127.0.0.1:47615/socket", true},
        {"wss://localhost/socket", true},
        {"http://user@localhost/", true},
        {"http://user:pass@127.0.0.1:80/", true},
        {"http://localhost:1/a:b@c.invalid/", true},  // the authority ends at the first "/"
        {"http://127.0.0.1:1@evil.invalid/", false},
        {"http://127.0.0.1@evil.invalid/", false},
        {"ws://localhost:80@evil.invalid/", false},
        {"http://a@b@127.0.0.1/", false},  // two "@": not a well-formed authority
        {"http://127.0.0.1\\@evil.invalid/", false},
        {"http://127.0.0.1:80x/", false},
        {"http://127.0.0.1:1:2/", false},
        {"http://LOCALHOST:1/", false},
        {"HTTP://127.0.0.1/", false},
        {"WS://127.0.0.1/", false},
        {"http://127.0.0.2/", false},
        {"http://127.0.0.1.invalid/", false},
        {"http://localhost.invalid/", false},
        {"http://example.invalid/?h=127.0.0.1", false},
        {"http://[::1]:80/", false},
        {"http://[127.0.0.1]/", false},
        {"http://[::1/", false},
        {"http://:80/", false},
        {"ftp://localhost/", false},
        {"localhost:80", false},
        {"", false},
    };
    for (const LoopbackCase& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(ParseUrlAuthority, SplitsUserInfoHostAndPort) {
    auto plain = parse_url_authority("wss://u:p@[fe80::1]:8443/x");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->scheme, "wss");
    EXPECT_EQ(plain->user_info, "u:p");
    EXPECT_EQ(plain->host, "[fe80::1]");
    EXPECT_EQ(plain->port, "8443");

    auto bare = parse_url_authority("http://example.invalid");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->host, "example.invalid");
    EXPECT_EQ(bare->user_info, "");
    EXPECT_EQ(bare->port, std::nullopt);

    EXPECT_FALSE(parse_url_authority("http://[::1]x/"));
    EXPECT_FALSE(parse_url_authority("mailto:a@b.invalid"));
}

}  // namespace
}  // namespace kestrane::base
