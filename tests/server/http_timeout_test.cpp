// The server's own time limits: a head must arrive whole in time (a trickle of bytes does not
// extend it), an idle keep-alive connection is closed, a handler's body read gives up.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

http::ServerLimits short_limits() {
    http::ServerLimits limits;
    limits.head_timeout = 300ms;
    limits.idle_timeout = 300ms;
    limits.body_timeout = 300ms;
    return limits;
}

TEST(HttpTimeout, IdleConnectionsAreClosed) {
    HandlerServer server(echo_handler, short_limits());
    RawConnection silent(server.port());
    EXPECT_TRUE(silent.closed_by_peer(5s));
    EXPECT_TRUE(silent.pending().empty());

    RawConnection after_request(server.port());
    ASSERT_TRUE(after_request.send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(after_request.read_response());
    EXPECT_TRUE(after_request.closed_by_peer(5s));

    // Regression: blank lines left behind a request (as some clients send after a body) once put
    // the connection back to waiting with no deadline at all, so it was held open for ever.
    RawConnection trailing_blank_line(server.port());
    ASSERT_TRUE(trailing_blank_line.send("GET / HTTP/1.1\r\n\r\n\r\n"));
    ASSERT_TRUE(trailing_blank_line.read_response());
    EXPECT_TRUE(trailing_blank_line.closed_by_peer(5s));
}

TEST(HttpTimeout, TrickledHeadDoesNotExtendTheDeadline) {
    auto limits = short_limits();
    limits.idle_timeout = 60s;  // only the head deadline can close this connection
    HandlerServer server(echo_handler, limits);
    RawConnection connection(server.port());
    const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(100, 'a');
    bool closed = false;
    for (char byte : head) {
        // One byte every 40 ms: never silent long enough for an inactivity limit.
        if (!connection.send(std::string(1, byte)) || connection.closed_by_peer(40ms)) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed) << "a head trickled over " << head.size() * 40 << " ms was still read";
}

TEST(HttpTimeout, StalledBodyFailsTheRead) {
    HandlerServer server(echo_handler, short_limits());
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    auto response = connection.read_response(false, 5s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400u);  // echo_handler's answer to a failed read
    EXPECT_EQ(response->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer(5s));
}

}  // namespace
}  // namespace kestrane::test
