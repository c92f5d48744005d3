// The worker pool: streamed assistant answers run on threads of their own, never on a worker.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay_support.hpp"

namespace kestrane::test {
namespace {

using WorkerPool = HeldRelayTest;

TEST_F(WorkerPool, ThirtyStreamingRelayAnswersLeaveTheWorkersFree) {
    auto& server = start();  // four workers

    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 30; ++i) {
        streams.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(streams.back()->send(
            page_request("POST", "/__desktop/llm/v1/messages", "", R"({"stream":true})")));
    }
    for (auto& stream : streams) ASSERT_TRUE(stream->wait_for_bytes("first\r\n"));

    expect_page_served_then_streams_end(streams);
}

}  // namespace
}  // namespace kestrane::test
