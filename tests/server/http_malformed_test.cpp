// Requests the server refuses itself: malformed heads get 400, oversized heads 431, and both
// close the connection. None of them reaches a handler or stops the server.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

using namespace std::string_literals;

struct MalformedCase {
    const char* name;
    // A std::string because one case holds a NUL byte. That literal also needs the s suffix: built
    // from a plain C string, the request would end at "GET /a".
    std::string request;
};

TEST(HttpMalformed, RefusedWith400AndClosed) {
    const std::vector<MalformedCase> cases = {
        {"bare line feeds", "GET / HTTP/1.1\n\n"},
        {"space in the target", "GET /a b HTTP/1.1\r\n\r\n"},
        {"empty target", "GET  HTTP/1.1\r\n\r\n"},
        {"NUL in the target", "GET /a\0b HTTP/1.1\r\n\r\n"s},
        {"DEL in the target", "GET /a\x7f HTTP/1.1\r\n\r\n"},
        {"bad version", "GET / HTTP/one\r\n\r\n"},
        {"other protocol", "GET / FTP/1.1\r\n\r\n"},
        {"no version", "GET /\r\n\r\n"},
        {"separator in the method", "GE(T / HTTP/1.1\r\n\r\n"},
        {"leading space", " GET / HTTP/1.1\r\n\r\n"},
        {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n"},
        {"space in a header name", "GET / HTTP/1.1\r\nX Y: 1\r\n\r\n"},
        {"space before the colon", "GET / HTTP/1.1\r\nX : 1\r\n\r\n"},
        {"control byte in a value", "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n"},
        {"conflicting lengths",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
        {"length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1a\r\n\r\nab"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"length and chunked",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"chunked and length",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n"},
        {"coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc"},
        {"chunked twice",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
         "chunked\r\n\r\n0\r\n\r\n"},
        {"chunked under another coding",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"},
    };
    std::atomic<int> handled{0};
    HandlerServer server([&](http::Request& request) {
        ++handled;
        request.respond(200, {}, "handled");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.send(c.request));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(without_date(response->raw_head),
                  "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        EXPECT_TRUE(connection.closed_by_peer());
    }
    EXPECT_EQ(handled.load(), 0);
    auto good = raw_exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->body, "handled");
}

TEST(HttpMalformed, HeadLimit) {
    HandlerServer server([](http::Request& request) { request.respond(200, {}, "ok"); });
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
    };
    const std::string many_fields = [] {
        std::string fields;
        // Each field is only about ten bytes, such as "X-F0: v" and its line end, so only a limit
        // on the head as a whole can catch them. The loop stops once they reach 71,680 bytes.
        for (int i = 0; fields.size() < 70 * 1024; ++i)
            fields += "X-F" + std::to_string(i) + ": v\r\n";
        return fields;
    }();
    // The limit lies between the two sizes used: 60 * 1024 is 61,440 bytes, which with the request
    // line stays under 65,536, and 70 * 1024 is 71,680. The never-ending head has no line end
    // after its x bytes, so the server must refuse it by size without waiting for the blank line.
    const std::vector<Case> cases = {
        {"head just under 64 KiB",
         "GET / HTTP/1.1\r\nX: " + std::string(60 * 1024, 'a') + "\r\n\r\n", 200},
        {"one long value", "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
        {"many fields", "GET / HTTP/1.1\r\n" + many_fields + "\r\n", 431},
        {"long target", "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {"never-ending head", "GET / HTTP/1.1\r\n" + std::string(70 * 1024, 'x'), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.send(c.request));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.status == 431) {
            EXPECT_EQ(response->reason, "Request Header Fields Too Large");
            EXPECT_TRUE(connection.closed_by_peer());
        }
    }
}

}  // namespace
}  // namespace kestrane::test
