// The letter of HTTP/1.1 on the real server: what a conformance suite sends and what it expects
// back, one row each.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::test {
namespace {

// Starts the real server with one static page, sends it hand-written requests and compares each
// answer's status and Allow header with a table. The table holds placeholders for the host and the
// token, and this function fills them in just before sending. It replaces every occurrence, which
// the rows with two Host lines need. Each search starts again at the beginning, so a replacement
// must not contain its own placeholder, or the loop would not end.
std::string fill(std::string text, const TestServer& server) {
    for (auto at = text.find("{host}"); at != std::string::npos; at = text.find("{host}")) {
        text.replace(at, 6, server.host_header());
    }
    for (auto at = text.find("{token}"); at != std::string::npos; at = text.find("{token}")) {
        text.replace(at, 7, test_token);
    }
    return text;
}

TEST(HttpConformance, EachAnswerAsTheProtocolSays) {
    TestServerOptions options;
    options.files = {{"/app/index.html", "<h1>app</h1>", false}};
    auto server = TestServer::start(std::move(options));
    ASSERT_NE(server, nullptr);

    struct Case {
        const char* name;
        std::string request;
        unsigned status;
        std::optional<std::string> allow;  // nothing: no Allow header
    };
    // A repeated Host line is an error even when both lines agree, whereas a single Host naming
    // another server is well formed and gets 403. The two rows for the desktop routes carry the
    // token, so that they get as far as the method check and its 405. The broken head lacks the
    // colon after Host.
    const Case cases[] = {
        {"a second Host line, the first right",
         "GET /app/ HTTP/1.1\r\nHost: {host}\r\nHost: {host}\r\n\r\n", 400, std::nullopt},
        {"a second Host line naming another host",
         "GET /app/ HTTP/1.1\r\nHost: {host}\r\nhost: example.invalid\r\n\r\n", 400, std::nullopt},
        {"a fragment in the target", "GET /app/#top HTTP/1.1\r\nHost: {host}\r\n\r\n", 400,
         std::nullopt},
        {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: {host}\r\n\r\n", 200, "GET, HEAD, POST"},
        {"the asterisk for another method", "GET * HTTP/1.1\r\nHost: {host}\r\n\r\n", 400,
         std::nullopt},
        {"POST to a static path",
         "POST /app/ HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n", 405, "GET, HEAD"},
        {"OPTIONS on a static path", "OPTIONS /app/ HTTP/1.1\r\nHost: {host}\r\n\r\n", 405,
         "GET, HEAD"},
        {"POST to the state document",
         "POST /__desktop/state HTTP/1.1\r\nHost: {host}\r\nx-desktop-token: {token}\r\n"
         "Content-Length: 0\r\n\r\n",
         405, "GET, HEAD"},
        {"GET of the settings route",
         "GET /__desktop/assistant HTTP/1.1\r\nHost: {host}\r\nx-desktop-token: {token}\r\n\r\n",
         405, "POST"},
        {"a static file", "GET /app/ HTTP/1.1\r\nHost: {host}\r\n\r\n", 200, std::nullopt},
        {"a missing file", "GET /app/missing.css HTTP/1.1\r\nHost: {host}\r\n\r\n", 404,
         std::nullopt},
        {"another host", "GET /app/ HTTP/1.1\r\nHost: example.invalid\r\n\r\n", 403, std::nullopt},
        {"a broken head", "GET /app/ HTTP/1.1\r\nHost {host}\r\n\r\n", 400, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = raw_exchange(server->port(), fill(c.request, *server));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // Every answer carries the date it was made.
        EXPECT_TRUE(without_date(answer->raw_head)) << answer->raw_head;
        const auto allow = answer->header("Allow");
        // Compares presence and value in one step: a row with no expected value fails if the
        // server sends an Allow header at all. Copying into an optional string gives both sides
        // the same type.
        EXPECT_EQ(allow ? std::optional<std::string>(*allow) : std::nullopt, c.allow);
        // Only the "OPTIONS *" row has both a 200 and an Allow value. Its answer has no content
        // and must say so with an explicit length of 0.
        if (c.status == 200 && c.allow) {
            EXPECT_EQ(answer->header("Content-Length"), "0");
        }
    }
}

}  // namespace
}  // namespace kestrane::test
