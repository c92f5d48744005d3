// A redirect from a service elsewhere cannot lead the relay back to this computer.
#include "relay_support.hpp"

namespace kestrane::test {
namespace {

// The fault guarded here: a 307 from the service to http://127.0.0.1:47615/__desktop/ping?open
// was followed as a POST with the page's body, and the answer shown to the page.
TEST_F(RelayTest, ARedirectFromAServiceElsewhereToThisComputerIsUnreachable) {
    auto inside = FakeUpstream::start([](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_answer(200, {}, "kestrane"));
    });
    ASSERT_TRUE(inside);
    const std::string inside_port = std::to_string(inside->port());
    const std::string locations[] = {
        "http://127.0.0.1:" + inside_port + "/__desktop/ping?open",
        "http://localhost:" + inside_port + "/x",
        // A name whose address is this computer: the address connected to is what counts.
        "http://inside.invalid:" + inside_port + "/x",
        "http://[::ffff:127.0.0.1]:" + inside_port + "/x",
        // The service's own name, which here is this computer too.
        "/v1/elsewhere",
    };
    std::size_t next = 0;
    auto service = FakeUpstream::start([&](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_answer(307, {{"Location", locations[next]}}, "moved"));
    });
    ASSERT_TRUE(service);
    const std::string service_port = std::to_string(service->port());

    // The service is reached by a name that is not this computer's, pinned to the fake.
    http::AgentOptions options;
    options.resolve = {"service.invalid:" + service_port + ":127.0.0.1",
                       "inside.invalid:" + inside_port + ":127.0.0.1"};
    auto agent = http::create_http_agent(options);
    ASSERT_TRUE(agent);
    write_settings("custom", "http://service.invalid:" + service_port);
    ASSERT_TRUE(server::store_assistant_key("custom", relay_key));
    start(false, *agent);

    for (next = 0; next < std::size(locations); ++next) {
        SCOPED_TRACE(locations[next]);
        auto answer = exchange("POST", "/__desktop/llm/v1/messages",
                               "Content-Type: application/json\r\n", R"({"model":"m"})");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 502u);
        EXPECT_EQ(answer->body, assistant_error("api_error", "unreachable"));
    }
    EXPECT_EQ(inside->requests().size(), 0u);
    EXPECT_EQ(service->requests().size(), std::size(locations));
}

}  // namespace
}  // namespace kestrane::test
