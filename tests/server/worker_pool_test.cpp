// The worker pool: streamed assistant answers run on threads of their own, never on a worker.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay_support.hpp"

namespace kestrane::test {
namespace {

using WorkerPool = RelayTest;

TEST_F(WorkerPool, ThirtyStreamingRelayAnswersLeaveTheWorkersFree) {
    // The service starts every answer and then holds it open until the test lets go.
    std::atomic<bool> release{false};
    auto upstream = FakeUpstream::start([&](const ReceivedRequest&, UpstreamConnection& c) {
        if (!c.write(http_head(200, {{"Transfer-Encoding", "chunked"}}) + "5\r\nfirst\r\n")) return;
        while (!release && c.pause(std::chrono::milliseconds(10))) {
        }
        (void)c.write("0\r\n\r\n");
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    auto& server = start();  // four workers

    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 30; ++i) {
        streams.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(streams.back()->send(
            page_request("POST", "/__desktop/llm/v1/messages", "", R"({"stream":true})")));
    }
    for (auto& stream : streams) ASSERT_TRUE(stream->wait_for_bytes("first\r\n"));

    auto page =
        raw_exchange(server.port(),
                     "GET /app/index.html HTTP/1.1\r\nHost: " + server.host_header() + "\r\n\r\n");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(page->body, "<p>app</p>");

    release = true;
    for (auto& stream : streams) {
        auto answer = stream->read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "first");
    }
}

}  // namespace
}  // namespace kestrane::test
