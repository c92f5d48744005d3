// Who may use the desktop API (token and origin), and which path takes which method.
#include <string>

#include <gtest/gtest.h>

#include "desktop_fixture.hpp"
#include "server/desktop_api.hpp"

namespace kestrane::test {
namespace {

// Sends requests to the desktop API over the fixture's server and checks what is refused, in which
// order, and with which answer. The token and the origin are judged first, and a failure there
// gives 403 with the first body below. A request that passes them is then matched by path and
// method, and a miss gives 404 or 405 with the second body. The tests also look at the settings
// file and the pending drawing, since a refused request must leave both as they were. The
// name-encoding test at the end needs no server.
constexpr std::string_view not_allowed = R"({"error":"not allowed"})";
constexpr std::string_view unknown = R"({"error":"unknown"})";

// Each row changes one thing about the headers of the same GET. Header names match in any case,
// while the token's value must match exactly. When the token header comes twice, the first one
// decides. A missing Origin is accepted with the right token, but an Origin that is sent must
// equal one of the server's own, port included: a trailing slash or a scheme in capitals is enough
// for a refusal.
TEST_F(DesktopApi, OnlyTheRightTokenAndTheOwnOriginsGetIn) {
    const std::string token = test_token;
    const std::string port = std::to_string(server_->port());
    std::string near_miss = token;
    // Swaps only the last character for another hexadecimal digit, so the length stays right and a
    // comparison that stops early would let it through. The check for 'f' makes sure the character
    // really changes: a token ending in 'f' gets 'e', and one ending in anything else gets 'f'.
    near_miss.back() = near_miss.back() == 'f' ? 'e' : 'f';
    struct Case {
        const char* name;
        Headers headers;
        bool allowed;
    } cases[] = {
        {"no token", {}, false},
        {"name in lower case", {{"x-desktop-token", token}}, true},
        {"name in mixed case", {{"X-Desktop-Token", token}}, true},
        {"name in upper case", {{"X-DESKTOP-TOKEN", token}}, true},
        {"last character wrong", {{"x-desktop-token", near_miss}}, false},
        {"one character short", {{"x-desktop-token", token.substr(1)}}, false},
        {"one character more", {{"x-desktop-token", token + "0"}}, false},
        {"in upper case",
         {{"x-desktop-token", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"}},
         false},
        {"empty", {{"x-desktop-token", ""}}, false},
        {"first of two wrong", {{"x-desktop-token", near_miss}, {"x-desktop-token", token}}, false},
        {"first of two right", {{"x-desktop-token", token}, {"x-desktop-token", near_miss}}, true},
        {"own origin 127.0.0.1",
         {{"x-desktop-token", token}, {"Origin", "http://127.0.0.1:" + port}},
         true},
        {"own origin localhost",
         {{"x-desktop-token", token}, {"origin", "http://localhost:" + port}},
         true},
        {"foreign origin", {{"x-desktop-token", token}, {"Origin", "http://evil.invalid"}}, false},
        {"another port", {{"x-desktop-token", token}, {"Origin", "http://127.0.0.1:1"}}, false},
        {"scheme in capitals",
         {{"x-desktop-token", token}, {"Origin", "HTTP://127.0.0.1:" + port}},
         false},
        {"with a path",
         {{"x-desktop-token", token}, {"Origin", "http://127.0.0.1:" + port + "/"}},
         false},
        {"opaque origin", {{"x-desktop-token", token}, {"Origin", "null"}}, false},
        {"own origin without token", {{"Origin", "http://127.0.0.1:" + port}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = send("GET", "/__desktop/state", c.headers);
        if (c.allowed) {
            EXPECT_EQ(response.status, 200u);
            // With exceptions switched off, a body that is not JSON parses to a discarded value,
            // which is no object. The row then fails as an expectation instead of throwing out of
            // the loop.
            EXPECT_TRUE(nlohmann::json::parse(response.body, nullptr, false).is_object());
        } else {
            // All refused rows expect the same answer, so a caller can't tell a wrong token from a
            // wrong origin.
            EXPECT_EQ(response.status, 403u);
            EXPECT_EQ(response.body, not_allowed);
            EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
            EXPECT_EQ(response.header("Cache-Control"), "no-store");
        }
    }
}

// Without the token nothing is revealed, not even whether a route exists, and nothing runs.
TEST_F(DesktopApi, WithoutTheTokenEveryPathIsRefusedBeforeRouting) {
    // One path that doesn't exist stands beside routes that do. An empty body option means the
    // request is sent without a body.
    struct Case {
        const char* method;
        const char* target;
        std::optional<std::string_view> body;
    } cases[] = {
        {"GET", "/__desktop/no-such-route", {}},
        {"POST", "/__desktop/assistant", R"({"provider":"deepseek"})"},
        {"GET", "/__desktop/open-file", {}},
        {"POST", "/__desktop/llm/v1/messages", R"({"model":"x"})"},
    };
    const auto drawing = user_files_.write("plan.dwg", "DWG");
    // There has to be a pending file before the loop runs; otherwise the last check could not show
    // that the refused GET of open-file left it in place.
    open_request(drawing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto response = send(c.method, c.target, {{"Origin", "http://evil.invalid"}}, c.body);
        EXPECT_EQ(response.status, 403u);
        EXPECT_EQ(response.body, not_allowed);
    }
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "the settings were not touched";
    EXPECT_EQ(state()["openFile"], "plan.dwg") << "the pending file was not taken";
}

// All requests here carry the page's own headers, so the answers come from routing and not from
// the token check. The query plays no part in the match, and "%73tate" decodes to "state". A
// trailing slash or a capital letter makes a different path, hence 404.
TEST_F(DesktopApi, EachRouteTakesOnlyItsMethods) {
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        const char* allow = nullptr;  // a 405's Allow
    } cases[] = {
        {"GET", "/__desktop/state", 200},
        {"HEAD", "/__desktop/state", 200},
        {"PUT", "/__desktop/state", 200},
        {"GET", "/__desktop/state?fresh=1", 200},
        {"GET", "/__desktop/%73tate", 200},  // paths are compared once decoded
        {"POST", "/__desktop/state", 405, "GET, HEAD"},
        {"POST", "/__desktop/open-file", 405, "GET, HEAD"},
        {"GET", "/__desktop/assistant", 405, "POST"},
        {"PUT", "/__desktop/assistant", 405, "POST"},
        {"GET", "/__desktop/state/", 404},
        {"GET", "/__desktop/State", 404},
        {"GET", "/__desktop/", 404},
        {"GET", "/__desktop/llm", 404},
        {"GET", "/__desktop/no-such-route", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // POST and PUT send an empty JSON object and the other methods send no body. The method is
        // wrapped in a string_view because comparing two char pointers would compare addresses,
        // not text.
        const auto response =
            send(c.method, c.target, page_headers(),
                 std::string_view(c.method) == "POST" || std::string_view(c.method) == "PUT"
                     ? std::optional<std::string_view>("{}")
                     : std::nullopt);
        EXPECT_EQ(response.status, c.status);
        // 404 and 405 share one body, so only the status and the Allow header tell them apart.
        if (c.status != 200) {
            EXPECT_EQ(response.body, unknown);
        }
        // Rows that leave out the last member get a null pointer here, and for them the Allow
        // header is not looked at.
        if (c.allow) {
            EXPECT_EQ(response.header("Allow"), c.allow);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(settings_file()))
        << "a refused method on the settings route changes nothing";
}

// A server that somehow has no token of its own accepts nobody, rather than everybody.
TEST_F(DesktopApi, EmptyOwnTokenAcceptsNoRequest) {
    // Set before the new server starts, so that it finds the test's own configuration folder; the
    // final 1 replaces a value that is already there.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1), 0);
    TestServerOptions options;
    options.manifest.products = {"app"};
    options.token = "";
    server_ = TestServer::start(std::move(options));
    ASSERT_NE(server_, nullptr);
    // An empty header equals an empty token, so a bare comparison would let this request in. The
    // next line covers the header being absent altogether.
    EXPECT_EQ(send("GET", "/__desktop/state", {{"x-desktop-token", ""}}).status, 403u);
    EXPECT_EQ(send("GET", "/__desktop/state", {}).status, 403u);
}

TEST(PercentEncodeName, KeepsOnlyUnreservedAsciiAndEscapesEveryOtherByte) {
    EXPECT_EQ(server::percent_encode_name("Plan_v2-final.DWG"), "Plan_v2-final.DWG");
    // Escaping works byte by byte, not by character: a two-byte UTF-8 letter becomes %C3%96 and a
    // four-byte symbol becomes four escapes, with the hexadecimal digits in capitals.
    EXPECT_EQ(server::percent_encode_name("a b+c%~/\\:\xC3\x96\xF0\x9F\xA6\x8A"),
              "a%20b%2Bc%25%7E%2F%5C%3A%C3%96%F0%9F%A6%8A");
    EXPECT_EQ(server::percent_encode_name(""), "");
}

}  // namespace
}  // namespace kestrane::test
