// Redirects of the service are followed hop by hop, each hop checked.
#include "relay_support.hpp"

namespace kestrane::test {
namespace {

// The body "moved" lets a test see whether the page was given the redirect itself or the answer it
// led to.
std::string redirect(unsigned status, std::string_view location) {
    return http_answer(status, {{"Location", std::string(location)}}, "moved");
}

// Both services run on this computer, so the port alone makes them different origins. The key must
// stay behind when a redirect changes origin and go along when it does not.
TEST_F(RelayTest, KeyGoesOnlyToTheOriginOfTheTarget) {
    auto other = FakeUpstream::start([](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_answer(200, {{"Content-Type", "text/plain"}}, "from the other origin"));
    });
    ASSERT_TRUE(other);
    const std::string other_url = other->base_url();
    auto origin = FakeUpstream::start([&](const ReceivedRequest& r, UpstreamConnection& c) {
        if (r.target == "/v1/away") (void)c.write(redirect(307, other_url + "/v2?x=1"));
        if (r.target == "/v1/here") (void)c.write(redirect(302, "/v1/landed"));
        if (r.target == "/v1/landed") (void)c.write(http_answer(200, {}, "landed"));
    });
    ASSERT_TRUE(origin);
    use_custom(*origin);
    start();

    const std::string body = R"({"model":"m"})";
    auto away = exchange("POST", "/__desktop/llm/v1/away",
                         "Content-Type: application/json\r\nanthropic-version: 1\r\n", body);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->status, 200u);
    EXPECT_EQ(away->body, "from the other origin");
    auto at_other = other->requests();
    ASSERT_EQ(at_other.size(), 1u);
    // A 307 repeats the request as it was, with method, body and the page's headers, but here
    // without either form of the key.
    EXPECT_EQ(at_other[0].method, "POST");
    EXPECT_EQ(at_other[0].target, "/v2?x=1");
    EXPECT_EQ(at_other[0].body, body);
    EXPECT_EQ(at_other[0].header("content-type"), "application/json");
    EXPECT_EQ(at_other[0].header("anthropic-version"), "1");
    EXPECT_FALSE(at_other[0].header("x-api-key"));
    EXPECT_FALSE(at_other[0].header("authorization"));

    auto here =
        exchange("POST", "/__desktop/llm/v1/here", "Content-Type: application/json\r\n", body);
    ASSERT_TRUE(here);
    EXPECT_EQ(here->body, "landed");
    auto at_origin = origin->requests();
    // The requests are /v1/away, /v1/here and /v1/landed, in that order, so index 2 is the
    // redirected one.
    ASSERT_EQ(at_origin.size(), 3u);
    const auto& landed = at_origin[2];
    // A 302 turns the POST into a GET, and the body's Content-Type goes away together with the
    // body. The relative Location stays on the same origin, so the key is sent again.
    EXPECT_EQ(landed.method, "GET");
    EXPECT_EQ(landed.body, "");
    EXPECT_FALSE(landed.header("content-type"));
    EXPECT_EQ(landed.header("x-api-key"), relay_key);
    EXPECT_EQ(landed.header("authorization"), "Bearer " + std::string(relay_key));
}

// The first hop is on this computer and passes the offline test, so a refusal here shows that the
// Location of a redirect is checked as well.
TEST_F(RelayTest, OfflineTestRefusesARedirectLeavingTheComputer) {
    auto local = FakeUpstream::start([](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_answer(200, {}, "local"));
    });
    ASSERT_TRUE(local);
    const std::string local_url = local->base_url();
    auto origin = FakeUpstream::start([&](const ReceivedRequest& r, UpstreamConnection& c) {
        if (r.target == "/v1/out")
            (void)c.write(redirect(302, "http://service.example.invalid/v1?k=1"));
        if (r.target == "/v1/local") (void)c.write(redirect(308, local_url + "/v1"));
    });
    ASSERT_TRUE(origin);
    use_custom(*origin);
    start(true);

    auto out = exchange("POST", "/__desktop/llm/v1/out", "", "{}");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 503u);
    EXPECT_EQ(out->body, assistant_error("api_error", "offline-test"));
    // The record names the address the redirect pointed to, with its query, and not the relay's
    // first target.
    EXPECT_EQ(attempt_log(), "assistant\thttp://service.example.invalid/v1?k=1\n");

    // Another service on this computer is still reachable.
    auto stays = exchange("POST", "/__desktop/llm/v1/local", "", "{}");
    ASSERT_TRUE(stays);
    EXPECT_EQ(stays->body, "local");
    // The log is unchanged: a hop to a local service is not recorded.
    EXPECT_EQ(attempt_log(), "assistant\thttp://service.example.invalid/v1?k=1\n");
}

// Every answer redirects to its own target with an "x" added, so the path counts the hops: /r is
// the first request and /rxxxxx, after five redirects, the sixth.
TEST_F(RelayTest, AfterFiveRedirectsTheSixthIsTheAnswer) {
    auto origin = FakeUpstream::start([](const ReceivedRequest& r, UpstreamConnection& c) {
        (void)c.write(redirect(302, r.target + "x"));
    });
    ASSERT_TRUE(origin);
    use_custom(*origin);
    start();

    auto answer = exchange("GET", "/__desktop/llm/r");
    ASSERT_TRUE(answer);
    // The sixth redirect is handed to the page with its status and body but without its Location,
    // so the page is not led on to the service by itself.
    EXPECT_EQ(answer->status, 302u);
    EXPECT_EQ(answer->reason, "Error");
    EXPECT_EQ(answer->body, "moved");
    EXPECT_FALSE(answer->header("location"));
    auto received = origin->requests();
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(received.back().target, "/rxxxxx");
}

}  // namespace
}  // namespace kestrane::test
