// Several requests on one connection: answered in order whichever worker takes each, also when
// the next head arrives (or was sent along) while the last answer is still going out.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

constexpr std::size_t big_size = 4 << 20;

// "/big" answers big_size bytes of 'b'; anything else answers its own target.
void sized_handler(http::Request& request) {
    if (request.target() == "/big") return request.respond(200, {}, std::string(big_size, 'b'));
    request.respond(200, {}, request.target());
}

TEST(HttpPipelining, RequestsSentTogetherAreAnsweredInOrder) {
    // Padded, the requests span many of the server's reads, and the last ones are still in the
    // socket when the first are answered.
    for (std::size_t padding : {std::size_t{0}, std::size_t{5000}}) {
        SCOPED_TRACE(padding);
        HandlerServer server(sized_handler, {}, 4);
        RawConnection connection(server.port());
        std::string all;
        for (int i = 0; i < 20; ++i) {
            all += "GET /" + std::to_string(i) + " HTTP/1.1\r\n";
            if (padding > 0) all += "X-Padding: " + std::string(padding, 'p') + "\r\n";
            all += "\r\n";
        }
        ASSERT_TRUE(connection.send(all));
        for (int i = 0; i < 20; ++i) {
            auto response = connection.read_response();
            ASSERT_TRUE(response) << i;
            EXPECT_EQ(response->body, "/" + std::to_string(i));
        }
    }
}

TEST(HttpPipelining, NextHeadArrivingWhileAnAnswerIsSentIsAnsweredAfterIt) {
    // The big answer cannot go out at once to a client with a small receive buffer: the rest
    // is sent later, and the head that arrives meanwhile must wait its turn, not be lost or
    // answered in the middle of it.
    HandlerServer server(sized_handler, {}, 2);
    RawConnection connection(server.port(), 4096);
    ASSERT_TRUE(connection.send("GET /big HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(connection.wait_for_bytes("HTTP/1.1 200"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(connection.send("GET /after HTTP/1.1\r\n\r\nGET /last HTTP/1.1\r\n\r\n"));
    auto big = connection.read_response();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body, std::string(big_size, 'b'));
    for (const char* target : {"/after", "/last"}) {
        auto next = connection.read_response();
        ASSERT_TRUE(next) << target;
        EXPECT_EQ(next->body, target);
    }
}

TEST(HttpPipelining, ClientsThatNeverReadHoldNoWorker) {
    // Regression: a worker once wrote a whole answer before it took the next request, so a few
    // clients that asked for a large answer and never read it held every worker until the
    // write deadline.
    HandlerServer server(sized_handler, {}, 2);
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.port(), 4096));
        ASSERT_TRUE(stalled.back()->send("GET /big HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(stalled.back()->wait_for_bytes("HTTP/1.1 200"));
    for (int i = 0; i < 4; ++i) {
        auto response = raw_exchange(server.port(), "GET /small HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(response) << i;
        EXPECT_EQ(response->body, "/small");
    }
    // The stalled answers are still complete once their clients read.
    auto rest = stalled.front()->read_response();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->body.size(), big_size);
}

}  // namespace
}  // namespace kestrane::test
