// What reaches the model service, and the relay's own refusals.
#include <algorithm>

#include "base/ascii.hpp"
#include "build_settings.hpp"
#include "relay_support.hpp"

namespace kestrane::test {
namespace {

// Header names carry no case, so lowercasing and sorting lets a test compare the whole list
// whatever the order on the wire. Duplicates are kept: a header that arrived twice would make the
// list longer and the comparison fail.
std::vector<std::string> lower_names(const ReceivedRequest& request) {
    std::vector<std::string> names;
    for (const auto& header : request.headers) {
        names.push_back(base::to_ascii_lower(header.name));
    }
    std::ranges::sort(names);
    return names;
}

// One request carries headers that must pass, be replaced or be dropped, and the service's record
// of it is compared as a complete list. Checking single headers would prove what arrived but not
// what stayed behind.
TEST_F(RelayTest, ForwardsKeyAndFourHeadersOnlyWithPathAndQuery) {
    auto upstream = FakeUpstream::start([](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_answer(200, {{"Content-Type", "text/event-stream"}}, "event: done\n\n"));
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    const std::string body = R"({"model":"claude","messages":[]})";
    // The page sends its own key in both forms and two Accept lines in different case, so the
    // checks below can tell replacing from copying and show which duplicate counts. The escaped
    // slash appears once in the path and once in the query because the two are treated
    // differently.
    auto answer = exchange("POST", "/__desktop/llm/v1/a%2Fb/messages?beta=true&x=%2F",
                           "Cookie: session=abc\r\n"
                           "Origin: http://127.0.0.1:" +
                               std::to_string(server_->port()) +
                               "\r\n"
                               "X-Api-Key: page-key\r\n"
                               "Authorization: Bearer page-key\r\n"
                               "User-Agent: page-agent\r\n"
                               "Accept-Encoding: gzip\r\n"
                               "Content-Type: application/json\r\n"
                               "ACCEPT: text/event-stream\r\n"
                               "Accept: application/json\r\n"
                               "Anthropic-Version: 2023-06-01\r\n"
                               "anthropic-beta: tools-1\r\n",
                           body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, "event: done\n\n");

    auto received = upstream->requests();
    ASSERT_EQ(received.size(), 1u);
    const auto& request = received[0];
    EXPECT_EQ(request.method, "POST");
    // The prefix /__desktop/llm is gone and the path arrives decoded, a%2Fb as a/b, while the
    // query arrives as sent, so x=%2F keeps its escape.
    EXPECT_EQ(request.target, "/v1/a/b/messages?beta=true&x=%2F");
    EXPECT_EQ(request.body, body);
    // What is absent matters here: cookie, origin, accept-encoding and the x-desktop-token that
    // page_request adds to each request must not reach the service.
    EXPECT_EQ(lower_names(request),
              (std::vector<std::string>{"accept", "anthropic-beta", "anthropic-version",
                                        "authorization", "content-length", "content-type", "host",
                                        "user-agent", "x-api-key"}));
    // The key stored by use_custom takes the place of page-key in both headers.
    EXPECT_EQ(request.header("x-api-key"), relay_key);
    EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(relay_key));
    // Of the two Accept lines the first one sent wins, and the list above holds the name once.
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("anthropic-beta"), "tools-1");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("user-agent"), "Kestrane-desktop");
    EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(upstream->port()));
}

TEST_F(RelayTest, MethodsAndBodies) {
    auto upstream = FakeUpstream::start();
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    // A GET goes without a body even when the page sent one; other methods keep theirs.
    ASSERT_TRUE(exchange("GET", "/__desktop/llm/v1/models", "", "ignored"));
    // page_request writes no Content-Length for a DELETE without a body, yet the service is told a
    // length of 0 below: that line comes from the relay.
    ASSERT_TRUE(exchange("DELETE", "/__desktop/llm/v1/files/1", "", ""));
    ASSERT_TRUE(exchange("PATCH", "/__desktop/llm/v1/files/1", "", "patch"));
    auto received = upstream->requests();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_FALSE(received[0].header("content-length"));
    EXPECT_EQ(received[0].body, "");
    // The page sent no Accept here, so the relay fills in its own value.
    EXPECT_EQ(received[0].header("accept"), "*/*");
    EXPECT_EQ(received[1].method, "DELETE");
    EXPECT_EQ(received[1].header("content-length"), "0");
    EXPECT_EQ(received[2].method, "PATCH");
    EXPECT_EQ(received[2].body, "patch");
}

TEST_F(RelayTest, CustomModelReplacesOnlyAModelMember) {
    auto upstream = FakeUpstream::start();
    ASSERT_TRUE(upstream);
    use_custom(*upstream, "local-7b");
    start();

    struct Case {
        std::string sent;
        std::string received;
    };
    // Replacing the model parses the body and writes it anew, which sorts the members and drops
    // the spaces. A body without a model member, or one that is not JSON, must arrive byte for
    // byte; the spaces inside the second body would show a needless rewrite.
    const Case cases[] = {
        {R"({ "stream": true, "model": "claude-x", "max_tokens": 10 })",
         R"({"max_tokens":10,"model":"local-7b","stream":true})"},
        {R"({ "messages": [] })", R"({ "messages": [] })"},
        {"model: claude", "model: claude"},
    };
    // Each exchange waits for its answer before the next is sent, so received[i] below belongs to
    // cases[i].
    for (const auto& c : cases)
        ASSERT_TRUE(exchange("POST", "/__desktop/llm/v1/messages", "", c.sent));
    auto received = upstream->requests();
    ASSERT_EQ(received.size(), std::size(cases));
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].body, cases[i].received);
        // The length must be that of the rewritten body: the first case shrinks from 57 to 50
        // bytes, and with the page's length the service would wait for 7 bytes that never come.
        EXPECT_EQ(received[i].header("content-length"), std::to_string(cases[i].received.size()));
    }
}

TEST_F(RelayTest, BodyUpToTheLimitIsForwarded) {
    auto upstream = FakeUpstream::start();
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    // 40 * 1024 * 1024 bytes, the largest body that is still accepted; one byte more is refused
    // below.
    const std::string limit(41943040, 'x');
    auto forwarded = exchange("POST", "/__desktop/llm/v1/messages", "", limit);
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->status, 200u);

    auto refused = exchange("POST", "/__desktop/llm/v1/messages", "", limit + "x");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413u);
    EXPECT_EQ(refused->body, assistant_error("request_too_large", "too large"));

    auto received = upstream->requests();
    // The refused body never reached the service: the 413 is the relay's own answer.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body.size(), limit.size());
}

TEST_F(RelayTest, RefusalsAndWhatTheyRecord) {
    auto upstream = FakeUpstream::start();
    // A TLS service whose certificate the relay's client does not accept, for the last row.
    auto tls = FakeUpstream::start({.address = "127.0.0.1", .tls = true, .handler = {}});
    ASSERT_TRUE(upstream && tls);

    struct Case {
        std::string name;
        std::string provider;
        std::string custom_url;
        bool key;
        bool offline;
        unsigned status;
        std::string body;  // empty: the service's answer
        // Compared for offline rows alone; in the other rows the empty value is not checked.
        std::string recorded;
    };
    const std::string anthropic_target =
        std::string(build::anthropic_base_url) + "/v1/messages?beta=true";
    // The rows also fix the order of the checks: a missing service is reported even with a key
    // stored, and a missing key comes before the offline test, so nothing is recorded for it. In
    // the row with "@", the text before that sign is user information and the host is
    // service.example.invalid, so the address must not count as this computer.
    const Case cases[] = {
        {"no service even with a key", "custom", "", true, false, 401,
         assistant_error("authentication_error", "no-service"), ""},
        {"no key", "custom", upstream->base_url(), false, false, 401,
         assistant_error("authentication_error", "no-key"), ""},
        {"offline, outside service", "anthropic", "", true, true, 503,
         assistant_error("api_error", "offline-test"), "assistant\t" + anthropic_target + "\n"},
        {"offline, service on this computer", "custom", upstream->base_url(), true, true, 200, "",
         ""},
        {"offline, no key: nothing recorded", "anthropic", "", false, true, 401,
         assistant_error("authentication_error", "no-key"), ""},
        {"offline, client reads another host", "custom",
         "http://127.0.0.1:" + std::to_string(upstream->port()) + "@service.example.invalid", true,
         true, 503, assistant_error("api_error", "offline-test"),
         "assistant\thttp://127.0.0.1:" + std::to_string(upstream->port()) +
             "@service.example.invalid/v1/messages?beta=true\n"},
        {"nothing listens", "custom", "http://127.0.0.1:1", true, false, 502,
         assistant_error("api_error", "unreachable"), ""},
        {"untrusted certificate", "custom", tls->base_url(), true, false, 502,
         assistant_error("api_error", "unreachable"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.provider, c.custom_url);
        if (c.key) {
            ASSERT_TRUE(server::store_assistant_key(c.provider, relay_key));
        } else {
            // The keyring is set up once for the whole suite, so a key stored by an earlier row or
            // test is still there. The first row stores one for "custom", and without this call
            // the "no key" row would find it.
            server::forget_assistant_key(c.provider);
        }
        start(c.offline);
        // The rows share one service, so its request count is compared with the count before this
        // exchange.
        const auto before = upstream->requests().size();
        auto answer = exchange("POST", "/__desktop/llm/v1/messages?beta=true", "", "{}");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(answer->body, c.body);
            EXPECT_EQ(answer->header("content-type"), "application/json; charset=utf-8");
            EXPECT_EQ(upstream->requests().size(), before);
        } else {
            // An empty expected body stands for an answer by the service itself, which must have
            // seen exactly one more request.
            EXPECT_EQ(upstream->requests().size(), before + 1);
        }
        if (c.offline) {
            EXPECT_EQ(attempt_log(), c.recorded);
        }
        // Ends this row's server before the next row changes settings and key. Left to the
        // assignment in start, the old server would live until the new one had been created.
        server_.reset();
    }
    // The handshake failed before a request, and with it the key, could be sent.
    EXPECT_TRUE(tls->requests().empty());
}

}  // namespace
}  // namespace kestrane::test
