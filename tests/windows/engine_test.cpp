// What the completion-port engine must do that no other test shows: a connection the engine
// condemns is closed although its client keeps the connection open and silent. On Windows a
// local shutdown does not end the wait armed for such a socket; without the poller's cancel the
// connection stayed armed for ever and its socket open. (Wine reports a local shutdown as a
// close, so there this passes without the cancel too.)
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

TEST(WindowsEngine, CondemnedConnectionsCloseWhileTheirClientsStayConnected) {
    const struct {
        const char* name;
        const char* sent;  // what the client sends before it falls silent
    } cases[] = {{"idle", ""}, {"half a head", "GET / HTTP/1.1\r\nHost: h\r\n"}};

    // Past their time: the sweeper condemns them.
    http::ServerLimits limits;
    limits.head_timeout = 400ms;
    limits.idle_timeout = 400ms;
    HandlerServer timed(echo_handler, limits);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection client(timed.port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.sent));
        EXPECT_TRUE(client.closed_by_peer(10s));
    }

    // Still waiting when the server stops: stop() condemns them.
    auto stopping = std::make_unique<HandlerServer>();
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (const auto& c : cases) {
        clients.push_back(std::make_unique<RawConnection>(stopping->port()));
        ASSERT_TRUE(clients.back()->send(c.sent));
    }
    auto answered = raw_exchange(stopping->port(), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(answered);  // both are armed by now
    stopping->server().stop();
    for (auto& client : clients) EXPECT_TRUE(client->closed_by_peer(10s));
}

}  // namespace
}  // namespace kestrane::test
