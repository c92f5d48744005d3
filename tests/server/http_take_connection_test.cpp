// A handler that frames its own answer on the connection, as the assistant relay does.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

// The handler writes this head itself, so it must also write the chunk sizes and the closing zero
// chunk that the head promises.
constexpr std::string_view chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(HttpTakeConnection, EveryWriteIsOnTheWireBeforeTheNextAndTheConnectionIsReused) {
    // The handler writes the second chunk only after the client has read the first.
    std::mutex lock;
    // The lock, this condition and the flag are declared before the server, so they are destroyed
    // after it. Its destructor joins the workers, which may still be using them.
    std::condition_variable changed;
    bool first_seen = false;
    HandlerServer server([&](http::Request& request) {
        if (request.target() != "/stream") return request.respond(200, {}, "plain");
        auto body = request.read_body(100);
        auto writer = request.take_connection();
        EXPECT_TRUE(writer.write(chunked_head));
        EXPECT_TRUE(writer.write("5\r\nfirst\r\n"));
        std::unique_lock wait(lock);
        // The time limit keeps a failed test from hanging: if the client gives up early, the
        // handler still returns, and the server's destructor can join its worker.
        if (!changed.wait_for(wait, std::chrono::seconds(10), [&] { return first_seen; })) return;
        EXPECT_TRUE(writer.write("6\r\nsecond\r\n"));
        EXPECT_TRUE(writer.write("0\r\n\r\n"));
    });
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.send("POST /stream HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"));
    ASSERT_TRUE(connection.wait_for_bytes("5\r\nfirst\r\n"));
    EXPECT_EQ(connection.pending().find("second"), std::string::npos);
    {
        std::lock_guard hold(lock);
        // Set under the lock so that the change cannot fall between the handler's check of the
        // flag and its going to sleep, where the notification would be lost.
        first_seen = true;
    }
    changed.notify_all();
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->chunked);
    EXPECT_EQ(response->body, "firstsecond");
    // The sizes arrive as the handler wrote them, so the layer neither joined the chunks nor added
    // framing of its own.
    EXPECT_EQ(response->chunk_sizes, (std::vector<std::string>{"5", "6", "0"}));
    ASSERT_TRUE(connection.send("GET /after HTTP/1.1\r\n\r\n"));
    auto next = connection.read_response();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "plain");
}

TEST(HttpTakeConnection, EndingsOfATakenConnection) {
    HandlerServer server([](http::Request& request) {
        if (request.target() == "/plain") return request.respond(200, {}, "plain");
        auto writer = request.take_connection();
        // As no byte has gone out yet, the layer can still answer 500 itself and keep the
        // connection.
        if (request.target() == "/silent") return;  // wrote nothing
        EXPECT_TRUE(writer.write(chunked_head));
        EXPECT_TRUE(writer.write("2\r\nhi\r\n0\r\n\r\n"));
        // The answer is already complete here, so the client still gets all of "hi", but the
        // connection is not reused.
        if (request.target() == "/cut") writer.close();
    });
    struct Case {
        const char* target;
        const char* connection_header;
        unsigned status;
        std::string body;
        bool reused;
    };
    // "/done" stands here twice: the handler does the same both times, and only the request's
    // "Connection: close" decides that the second connection ends.
    const Case cases[] = {
        {"/done", nullptr, 200, "hi", true},
        {"/cut", nullptr, 200, "hi", false},
        {"/done", "close", 200, "hi", false},
        {"/silent", nullptr, 500, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Some endings close the connection, so no case can rely on the one before it.
        RawConnection connection(server.port());
        std::string request = std::string("GET ") + c.target + " HTTP/1.1\r\n";
        if (c.connection_header)
            request += std::string("Connection: ") + c.connection_header + "\r\n";
        ASSERT_TRUE(connection.send(request + "\r\n"));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
        // A second answer proves that the connection went back to the layer in a usable state,
        // with nothing left over from the first.
        if (c.reused) {
            ASSERT_TRUE(connection.send("GET /plain HTTP/1.1\r\n\r\n"));
            auto next = connection.read_response();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, "plain");
        } else {
            EXPECT_TRUE(connection.closed_by_peer());
        }
    }
}

}  // namespace
}  // namespace kestrane::test
