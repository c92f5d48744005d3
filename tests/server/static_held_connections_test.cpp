/*
 * Holds thirty connections open on one server and checks that a new request is still answered,
 * then that the held ones are too. Even-numbered connections have had one answer and sit idle,
 * while odd-numbered ones have sent half a request. The second loop relies on that same split by
 * index to decide what each must send next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::server {
namespace {

using test::RawConnection;
using test::TestServer;
using test::TestServerOptions;

TEST(HeldConnections, AStaticRequestIsAnsweredWhileThirtyConnectionsStayOpen) {
    TestServerOptions options;
    options.files = {{"/app/index.html", "<h1>app</h1>", false}};
    auto server = TestServer::start(std::move(options));
    ASSERT_NE(server, nullptr);
    const std::string request = "GET /app/ HTTP/1.1\r\nHost: " + server->host_header() + "\r\n\r\n";

    // Half of them idle after an answer (kept alive), half stopped in the middle of a head.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 30; ++i) {
        auto connection = std::make_unique<RawConnection>(server->port());
        ASSERT_TRUE(connection->connected());
        if (i % 2 == 0) {
            ASSERT_TRUE(connection->send(request));
            const auto answer = connection->read_response();
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->status, 200u);
        } else {
            // Half of the text lacks the blank line that ends a head, so the server has to keep
            // waiting.
            ASSERT_TRUE(connection->send(request.substr(0, request.size() / 2)));
        }
        held.push_back(std::move(connection));
    }

    const auto fresh = test::raw_exchange(server->port(), request);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->status, 200u);
    EXPECT_EQ(fresh->body, "<h1>app</h1>");

    // Every held connection is still served.
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        // The odd ones continue at the very offset where the first loop stopped, so the two halves
        // form one request.
        ASSERT_TRUE(held[i]->send(i % 2 == 0 ? request : request.substr(request.size() / 2)));
        const auto answer = held[i]->read_response();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->body, "<h1>app</h1>");
    }
}

}  // namespace
}  // namespace kestrane::server
