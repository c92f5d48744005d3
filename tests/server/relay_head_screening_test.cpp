// The service's header values reach the page only when they are valid header values: the
// relay's head is built and screened by the HTTP layer like every other answer.
#include "relay_support.hpp"

namespace kestrane::test {
namespace {

TEST_F(RelayTest, ServiceHeaderWithABareCarriageReturnCannotInjectAHeader) {
    // Regression: the relay once copied the service's Content-Type into its own head as sent,
    // so a bare CR in it started a header of the service's choosing on the page's side.
    struct Case {
        std::string content_type;
        bool kept;
    };
    const Case cases[] = {
        {"text/plain\rX-Injected: 1", false},
        {"text/plain\x01X-Injected: 1", false},
        {"text/plain\x7fX-Injected: 1", false},
        {"text/event-stream; charset=utf-8", true},
    };
    std::size_t next = 0;
    auto upstream = FakeUpstream::start([&](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write("HTTP/1.1 200 OK\r\nContent-Type: " + cases[next].content_type +
                      "\r\nrequest-id: req_1\r\nContent-Length: 2\r\n\r\nok");
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    for (next = 0; next < std::size(cases); ++next) {
        const auto& c = cases[next];
        auto answer = exchange("POST", "/__desktop/llm/v1/messages", "", "{}");
        ASSERT_TRUE(answer) << next;
        EXPECT_EQ(answer->status, 200u) << next;
        EXPECT_EQ(answer->body, "ok") << next;
        EXPECT_EQ(answer->raw_head.find("X-Injected"), std::string::npos) << next;
        EXPECT_FALSE(answer->header("X-Injected")) << next;
        EXPECT_EQ(answer->header("request-id"), "req_1") << next;
        if (c.kept) {
            EXPECT_EQ(answer->header("Content-Type"), c.content_type);
        } else {
            EXPECT_FALSE(answer->header("Content-Type")) << next;
        }
    }
}

}  // namespace
}  // namespace kestrane::test
