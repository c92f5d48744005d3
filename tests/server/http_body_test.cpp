// Request bodies: Content-Length and chunked framing, the handler's limit, 100 Continue.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

// Answers 200 with the body read against a limit of 10 bytes, 413 when it is larger.
void ten_byte_handler(http::Request& request) {
    auto body = request.read_body(10);
    if (!body) {
        request.respond(body.error() == http::BodyError::too_large ? 413 : 400, {}, "refused");
        return;
    }
    request.respond(200, {}, "[" + *body + "]");
}

struct BodyCase {
    const char* name;
    std::string request;
    unsigned status;
    std::string body;
    bool closes;
};

TEST(HttpBody, FramingAndLimit) {
    const std::string post = "POST /b HTTP/1.1\r\nHost: h\r\n";
    const std::vector<BodyCase> cases = {
        {"no body", post + "\r\n", 200, "[]", false},
        {"empty Content-Length body", post + "Content-Length: 0\r\n\r\n", 200, "[]", false},
        {"Content-Length at the limit", post + "Content-Length: 10\r\n\r\n0123456789", 200,
         "[0123456789]", false},
        {"Content-Length over the limit", post + "Content-Length: 11\r\n\r\n0123456789a", 413,
         "refused", true},
        {"chunked at the limit",
         post + "Transfer-Encoding: chunked\r\n\r\n3\r\n012\r\n7;x=y\r\n3456789\r\n0\r\n\r\n", 200,
         "[0123456789]", false},
        {"chunked with a trailer",
         post + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nT: 1\r\n\r\n", 200, "[ab]",
         false},
        {"upper-case chunk size",
         post + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", 200,
         "[0123456789]", false},
        {"chunked over the limit in the second chunk",
         post + "Transfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789a\r\n0\r\n\r\n", 413,
         "refused", true},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", 400,
         "", true},
        {"chunk data longer than its size",
         post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 400, "", true},
    };
    HandlerServer server(ten_byte_handler);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.send(c.request));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->header("connection") == "close", c.closes);
        if (c.closes) {
            EXPECT_TRUE(connection.closed_by_peer());
        } else {
            // The connection carries a next request.
            ASSERT_TRUE(connection.send("GET /next HTTP/1.1\r\n\r\n"));
            auto next = connection.read_response();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, "[]");
        }
    }
}

TEST(HttpBody, OversizedBodyIsNotReadBeyondTheLimit) {
    // A client announcing far more than the limit gets its answer at once, without sending a
    // byte of the body: the server does not wait for (or read) the rest.
    HandlerServer server(ten_byte_handler);
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.send("POST / HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413u);
    EXPECT_TRUE(connection.closed_by_peer());
}

TEST(HttpBody, ContinueIsSentBeforeTheBodyIsRead) {
    HandlerServer server(ten_byte_handler);
    RawConnection connection(server.port());
    ASSERT_TRUE(
        connection.send("POST / HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
    // The client holds the body back until it is asked for it.
    auto interim = connection.read_response();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->raw_head, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(connection.send("abcd"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->body, "[abcd]");
}

TEST(HttpBody, NoContinueWhenTheBodyIsNotWanted) {
    // Refused before reading (too large, or a handler that never reads): the final answer comes
    // without an interim one and the unread body never reaches the next request.
    HandlerServer server([](http::Request& request) { request.respond(405, {}, "no"); });
    RawConnection connection(server.port());
    ASSERT_TRUE(
        connection.send("POST / HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 405u);
    EXPECT_EQ(response->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer());

    HandlerServer limited(ten_byte_handler);
    RawConnection second(limited.port());
    ASSERT_TRUE(
        second.send("POST / HTTP/1.1\r\nContent-Length: 40\r\nExpect: 100-continue\r\n\r\n"));
    auto refused = second.read_response();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413u);
}

}  // namespace
}  // namespace kestrane::test
