// Answers: framing by the layer, keep-alive rules, HEAD, the 500 for an unanswered request, and
// bodies made piece by piece in the sending thread's room.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

struct KeepAliveCase {
    const char* name;
    std::string request;
    bool keeps;
    std::string connection_header;  // in the answer; "" for none
};

TEST(HttpResponse, KeepAliveRules) {
    const std::vector<KeepAliveCase> cases = {
        {"HTTP/1.1 keeps", "GET / HTTP/1.1\r\n\r\n", true, ""},
        {"HTTP/1.1 with close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, "close"},
        {"close among other tokens", "GET / HTTP/1.1\r\nConnection: te, Close\r\n\r\n", false,
         "close"},
        {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", false, "close"},
        {"HTTP/1.0 asking to keep", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true,
         "keep-alive"},
    };
    HandlerServer server([](http::Request& request) { request.respond(200, {}, "ok"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server.port());
        // Being answered three times on the same connection is the proof that it was kept. A
        // closing case gets one round and is then checked for the close.
        for (int round = 0; round < (c.keeps ? 3 : 1); ++round) {
            ASSERT_TRUE(connection.send(c.request));
            auto response = connection.read_response();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->body, "ok");
            // A missing header and an empty one both compare as "", so the table needs no separate
            // mark for "not sent".
            EXPECT_EQ(response->header("connection").value_or(""), c.connection_header);
        }
        if (!c.keeps) {
            EXPECT_TRUE(connection.closed_by_peer());
        }
    }
}

TEST(HttpResponse, LayerFramesTheBody) {
    HandlerServer server([](http::Request& request) {
        auto status = static_cast<unsigned>(std::stoul(request.target().substr(1)));
        request.respond(status,
                        {{"Content-Length", "999"},
                         {"Transfer-Encoding", "chunked"},
                         {"X-Injected", "a\r\nSet-Cookie: evil"},
                         {"X-Kept", "yes"},
                         {"x-kept", "again"}},
                        "hello");
    });
    struct Case {
        std::string target;
        std::string head;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/200", "HTTP/1.1 200 OK\r\nX-Kept: yes\r\nx-kept: again\r\nContent-Length: 5\r\n\r\n",
         "hello"},
        {"/404",
         "HTTP/1.1 404 Not Found\r\nX-Kept: yes\r\nx-kept: again\r\nContent-Length: 5\r\n\r\n",
         "hello"},
        {"/204", "HTTP/1.1 204 No Content\r\nX-Kept: yes\r\nx-kept: again\r\n\r\n", ""},
        {"/304", "HTTP/1.1 304 Not Modified\r\nX-Kept: yes\r\nx-kept: again\r\n\r\n", ""},
    };
    RawConnection connection(server.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_TRUE(connection.send("GET " + c.target + " HTTP/1.1\r\n\r\n"));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(without_date(response->raw_head), c.head);
        EXPECT_EQ(response->body, c.body);
    }
}

TEST(HttpResponse, HeadAnswerHasLengthButNoBody) {
    HandlerServer server([](http::Request& request) { request.respond(200, {}, "hello"); });
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.send("HEAD /x HTTP/1.1\r\n\r\n"));
    auto head = connection.read_response(true);
    ASSERT_TRUE(head);
    // The length is that of "hello", the body the handler passed, although none of it is sent.
    EXPECT_EQ(head->header("content-length"), "5");
    // Body bytes after the HEAD answer would be read as the next answer's status line.
    ASSERT_TRUE(connection.send("GET /x HTTP/1.1\r\n\r\n"));
    auto get = connection.read_response();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200u);
    EXPECT_EQ(get->body, "hello");
}

TEST(HttpResponse, UnansweredRequestGets500AndTheConnectionGoesOn) {
    HandlerServer server([](http::Request& request) {
        // The fixture's worker loop catches this, and the request goes out of scope unanswered,
        // just as it does for "/nothing", where the handler simply returns.
        if (request.target() == "/throw") throw std::runtime_error("handler failed");
        if (request.target() == "/twice") {
            request.respond(200, {}, "first");
            request.respond(201, {}, "second");
        }
    });
    RawConnection connection(server.port());
    // Both targets use the same connection, so the second answer also shows that the first 500
    // left it open.
    for (const char* target : {"/nothing", "/throw"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(connection.send(std::string("GET ") + target + " HTTP/1.1\r\n\r\n"));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 500u);
        EXPECT_EQ(response->reason, "Internal Server Error");
    }
    // The two requests go out together so that anything the second respond() wrote would be
    // noticed: a 201 would then be read where the 500 for "/nothing" is due.
    ASSERT_TRUE(connection.send("GET /twice HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n"));
    auto first = connection.read_response();
    auto next = connection.read_response();
    ASSERT_TRUE(first && next);
    EXPECT_EQ(first->body, "first");
    EXPECT_EQ(next->status, 500u);
}

// The byte at position at of the pieced body: misplaced bytes show.
char pattern_byte(std::uint64_t at) {
    return static_cast<char>((at * 2654435761u) >> 13);
}

TEST(HttpResponse, PiecesFromTheThreadsRoomArriveWholeAtAClientThatTakesLittle) {
    // More than the socket holds for a client that reads through a small window: pieces go out
    // in part, and the rest is asked for again, possibly on another thread.
    constexpr std::uint64_t length = (12 << 20) + 5;
    std::atomic<int> given_back{0};
    HandlerServer server([&given_back](http::Request& request) {
        request.respond_pieces(
            200, {},
            http::BodySource{
                .length = length,
                .next = [&given_back, at = std::uint64_t{0}](
                            std::size_t unsent) mutable -> std::optional<std::string_view> {
                    thread_local std::string room;
                    if (unsent > 0) given_back.fetch_add(1);
                    at -= unsent;
                    room.resize(static_cast<std::size_t>(
                        std::min<std::uint64_t>(300 * 1024 + 7, length - at)));
                    for (char& c : room) c = pattern_byte(at++);
                    return std::string_view(room);
                },
                .thread_room = true,
            });
    });
    RawConnection connection(server.port(), 4096);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(connection.send("GET /pieces HTTP/1.1\r\n\r\n"));
        // Not reading at first: the socket fills up and takes no more of the piece in hand.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto response = connection.read_response(false, std::chrono::seconds(60));
        ASSERT_TRUE(response);
        ASSERT_EQ(response->body.size(), length);
        std::uint64_t wrong = 0;
        for (std::uint64_t at = 0; at < length; ++at) {
            if (response->body[static_cast<std::size_t>(at)] != pattern_byte(at)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_GT(given_back.load(), 0) << "the socket took every piece whole: nothing was tested";
}

}  // namespace
}  // namespace kestrane::test
