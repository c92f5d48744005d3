// Which thread a relay request runs on, and how many may run at once.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay_support.hpp"
#include "server/worker_pool.hpp"

namespace kestrane::test {
namespace {

using RelayThreads = HeldRelayTest;

// The fault guarded here: the worker looked at the raw target, so a relay path with an escape
// ("/__desktop/%6Clm/...") streamed on a worker and held it for the whole answer.
TEST_F(RelayThreads, AnEncodedRelayPathStreamsOnAThreadOfItsOwn) {
    auto& server = start();  // four workers

    std::vector<std::unique_ptr<RawConnection>> streams;
    for (const char* target : {"/__desktop/%6Clm/v1/messages", "/__desktop/%6c%6c%6d/v1",
                               "/%5F_desktop/llm/v1", "/__desktop/ll%6D/v1", "/__desktop/llm/v1"}) {
        streams.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(streams.back()->send(page_request("POST", target, "", "{}")));
    }
    for (auto& stream : streams) ASSERT_TRUE(stream->wait_for_bytes("first\r\n"));
    EXPECT_TRUE(eventually([&] { return server::running_relay_threads() == streams.size(); }));

    expect_page_served_then_streams_end(streams);
}

// The fault guarded here: 500 relay requests made 575 threads, and the key store's reads then
// failed and answered "no-key".
TEST_F(RelayThreads, BeyondSixtyFourRunningRelaysThePageHearsBusy) {
    auto& server = start();

    std::vector<std::unique_ptr<RawConnection>> streams;
    for (unsigned i = 0; i < server::max_relay_threads; ++i) {
        streams.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(
            streams.back()->send(page_request("POST", "/__desktop/llm/v1/messages", "", "{}")));
    }
    // Sixty-four key reads queue at the one Secret Service: on a busy computer the last can take
    // seconds.
    for (auto& stream : streams) ASSERT_TRUE(stream->wait_for_bytes("first\r\n", 30s));

    auto busy = exchange("POST", "/__desktop/llm/v1/messages", "", "{}");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503u);
    EXPECT_EQ(busy->body, assistant_error("api_error", "busy"));
    // The token check still comes first.
    auto stranger = raw_exchange(
        server.port(), "POST /__desktop/llm/v1 HTTP/1.1\r\nHost: " + server.host_header() +
                           "\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 403u);
    EXPECT_EQ(upstream->requests().size(), server::max_relay_threads);

    release = true;
    for (auto& stream : streams) ASSERT_TRUE(stream->read_response());
    ASSERT_TRUE(eventually([] { return server::running_relay_threads() == 0; }));
    auto again = exchange("POST", "/__desktop/llm/v1/messages", "", "{}");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200u);
}

}  // namespace
}  // namespace kestrane::test
