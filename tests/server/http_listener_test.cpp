// Binding the loopback listener.
#include <array>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "http/server.hpp"
#include "server/listener.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

TEST(HttpListener, BusyPortCannotBeSharedAndTheNextCandidateIsTaken) {
    auto first = http::Server::listen("127.0.0.1", 0);
    ASSERT_TRUE(first);
    std::uint16_t busy = (*first)->port();
    ASSERT_NE(busy, 0);
    EXPECT_FALSE(http::Server::listen("127.0.0.1", busy));

    // The busy port stands twice before 0, which lets the system choose, so the search has to go
    // on after more than one failure.
    const std::array<std::uint16_t, 3> candidates{busy, busy, 0};
    auto bound = server::bind_local_server(candidates);
    ASSERT_TRUE(bound);
    EXPECT_NE(bound->port(), busy);
    EXPECT_NE(bound->port(), 0);

    // With no 0 to fall back on the list runs out, and the result is null.
    const std::array<std::uint16_t, 1> only_busy{busy};
    EXPECT_EQ(server::bind_local_server(only_busy), nullptr);

    // The listener that kept its port still answers there.
    RawConnection connection(busy);
    EXPECT_TRUE(connection.connected());
}

TEST(HttpListener, FreedPortCanBeBoundAgain) {
    std::uint16_t port = 0;
    {
        auto server = http::Server::listen("127.0.0.1", 0);
        ASSERT_TRUE(server);
        port = (*server)->port();
        // The server closing a connection first leaves the port in TIME_WAIT.
        RawConnection connection(port);
        // One request is enough here, so a single receive() on a thread of its own replaces a
        // worker loop.
        std::thread handler([s = *server] {
            if (auto request = s->receive()) request->respond(200, {}, "");
        });
        ASSERT_TRUE(connection.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
        EXPECT_TRUE(connection.read_response());
        // Waiting for the server's close while the client's end is still open makes the server the
        // side that closed first, so TIME_WAIT falls on its port.
        EXPECT_TRUE(connection.closed_by_peer());
        handler.join();
    }
    // The 0 behind the freed port turns a failed rebind into a different port number, which the
    // last check reports, instead of a null result.
    const std::array<std::uint16_t, 2> candidates{port, 0};
    auto again = server::bind_local_server(candidates);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port(), port);
}

TEST(HttpListener, UnusableAddressFails) {
    EXPECT_FALSE(http::Server::listen("not an address", 0));
    EXPECT_FALSE(http::Server::listen("192.0.2.1", 0));  // not an address of this computer
}

}  // namespace
}  // namespace kestrane::test
