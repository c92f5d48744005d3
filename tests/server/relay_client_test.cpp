// The shared outbound client against fake services on loopback.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/fake_upstream.hpp"

namespace kestrane::test {
namespace {

// What one transfer delivered. status stays 0 if no head arrived, and body keeps the pieces
// received before a failure.
struct Collected {
    unsigned status = 0;
    std::string body;
    http::TransferEnd end{};
};

// Runs one request to its end and gathers the result. The handlers write into the local result by
// reference, which holds because send() reports the end of the transfer as its return value, after
// the last piece. The body may come in several pieces, so they are appended.
Collected fetch(const http::Agent& agent, http::OutboundRequest request) {
    Collected collected;
    http::ResponseHandlers handlers{
        .on_head =
            [&](const http::ResponseHead& head) {
                collected.status = head.status;
                return true;
            },
        .on_body =
            [&](std::string_view piece) {
                collected.body += piece;
                return true;
            },
    };
    collected.end = agent.send(request, handlers);
    return collected;
}

// ASSERT macros cannot be used in a function that returns a value, so a failure is noted with
// EXPECT and reported as nullptr; callers that go on to use the agent should assert on it first.
// The error message is read only when the check fails, that is, when there is an error to read.
std::shared_ptr<http::Agent> make_agent(http::AgentOptions options = {}) {
    auto agent = http::create_http_agent(options);
    EXPECT_TRUE(agent) << agent.error().message;
    return agent ? *agent : nullptr;
}

// Keeps the order and spelling in which the names were received, so that a comparison also notices
// an added, repeated or reordered header.
std::vector<std::string> header_names(const ReceivedRequest& request) {
    std::vector<std::string> names;
    for (const auto& header : request.headers) names.push_back(header.name);
    return names;
}

TEST(RelayClient, SendsOnlyWhatWasAskedPlusHostAgentAcceptAndLength) {
    auto upstream = FakeUpstream::start();
    auto agent = make_agent();
    ASSERT_TRUE(upstream && agent);

    // Large enough that the client would otherwise announce "Expect: 100-continue".
    const std::string body(3 * 1024 * 1024, 'b');
    auto got = fetch(*agent, {.method = "POST",
                              .url = upstream->base_url() + "/v1/messages",
                              .headers = {{"x-api-key", "k"}},
                              .body = body});
    EXPECT_EQ(got.end, http::TransferEnd::complete);
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, "{}");

    auto get = fetch(*agent, {.method = "GET",
                              .url = upstream->base_url() + "/v1/models",
                              .headers = {{"accept", "text/event-stream"}},
                              .body = std::nullopt});
    EXPECT_EQ(get.end, http::TransferEnd::complete);

    auto received = upstream->requests();
    ASSERT_EQ(received.size(), 2u);
    const auto& post = received[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/v1/messages");
    // The whole list is compared, so an Expect header or any other addition by the client fails
    // the test.
    EXPECT_EQ(header_names(post), (std::vector<std::string>{"Host", "User-Agent", "Accept",
                                                            "x-api-key", "Content-Length"}));
    EXPECT_EQ(post.header("user-agent"), "Kestrane-desktop");
    EXPECT_EQ(post.header("accept"), "*/*");
    EXPECT_EQ(post.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(post.body.size(), body.size());

    EXPECT_EQ(received[1].method, "GET");
    // The caller's accept header takes the place of the default one rather than joining it, and
    // without a body there is no Content-Length.
    EXPECT_EQ(header_names(received[1]),
              (std::vector<std::string>{"Host", "User-Agent", "accept"}));
    EXPECT_EQ(received[1].header("accept"), "text/event-stream");
    EXPECT_TRUE(received[1].body.empty());

    // Both requests went over one kept-alive connection.
    EXPECT_EQ(upstream->connection_count(), 1u);
}

TEST(RelayClient, MethodsAreSentVerbatimWithTheirBodies) {
    auto upstream = FakeUpstream::start();
    auto agent = make_agent();
    ASSERT_TRUE(upstream && agent);
    for (std::string method : {"PUT", "DELETE", "PATCH", "OPTIONS", "PROPFIND"}) {
        // An empty body is not the same as std::nullopt: it is still announced, with
        // Content-Length 0, as the loop at the end checks for every method.
        auto got = fetch(*agent, {.method = method,
                                  .url = upstream->base_url() + "/m",
                                  .headers = {},
                                  .body = std::string_view("")});
        EXPECT_EQ(got.end, http::TransferEnd::complete) << method;
    }
    auto received = upstream->requests();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0].method, "PUT");
    EXPECT_EQ(received[4].method, "PROPFIND");
    for (const auto& request : received) EXPECT_EQ(request.header("content-length"), "0");
}

TEST(RelayClient, ProxyEnvironmentIsIgnored) {
    auto proxy = FakeUpstream::start();
    auto upstream = FakeUpstream::start();
    ASSERT_TRUE(proxy && upstream);
    // The variables are set before the agent exists and removed only after the transfer, so the
    // test would notice them being read at either moment. Removing them keeps them from later
    // tests in the same process.
    for (const char* name :
         {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        ::setenv(name, proxy->base_url().c_str(), 1);
    }
    auto agent = make_agent();
    auto got = fetch(
        *agent,
        {.method = "GET", .url = upstream->base_url() + "/x", .headers = {}, .body = std::nullopt});
    for (const char* name :
         {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        ::unsetenv(name);
    }
    EXPECT_EQ(got.end, http::TransferEnd::complete);
    EXPECT_EQ(upstream->requests().size(), 1u);
    // Connections are counted rather than requests, so even a proxy connection that never carried
    // a full request would show.
    EXPECT_EQ(proxy->connection_count(), 0u);
}

TEST(RelayClient, FailuresBeforeAndAfterTheHead) {
    auto tls = FakeUpstream::start({.address = "127.0.0.1", .tls = true, .handler = {}});
    // Promises 100 bytes, sends 5 and then holds the connection for 30 seconds, far beyond the
    // one-second read time-out set below, so the client has to give up by itself.
    auto stalls_in_body = FakeUpstream::start([](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_head(200, {{"Content-Length", "100"}}) + "first");
        c.pause(std::chrono::seconds(30));
    });
    auto stalls_before_head = FakeUpstream::start(
        [](const ReceivedRequest&, UpstreamConnection& c) { c.pause(std::chrono::seconds(30)); });
    // Sends the same 5 of 100 bytes but closes at once, so the failure comes from the missing
    // bytes and not from a time-out.
    auto cut_in_body = FakeUpstream::start([](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_head(200, {{"Content-Length", "100"}}) + "first");
        c.close();
    });
    ASSERT_TRUE(tls && stalls_in_body && stalls_before_head && cut_in_body);
    // A short read time-out stands for the real one.
    auto agent = make_agent(
        {.connect_timeout = std::chrono::seconds(20), .read_timeout = std::chrono::seconds(1)});

    struct Case {
        std::string url;
        http::TransferEnd end;
        std::string body;
    };
    // The head decides the expected end: without one it is no_response and the body is empty,
    // after one it is body_failed and "first" is kept. The last three never get as far as a head:
    // a port where no service is expected, a URL with a space and a scheme other than HTTP.
    const Case cases[] = {
        {tls->base_url() + "/v1", http::TransferEnd::no_response, ""},
        {stalls_before_head->base_url() + "/v1", http::TransferEnd::no_response, ""},
        {stalls_in_body->base_url() + "/v1", http::TransferEnd::body_failed, "first"},
        {cut_in_body->base_url() + "/v1", http::TransferEnd::body_failed, "first"},
        {"http://127.0.0.1:1/v1", http::TransferEnd::no_response, ""},
        {"http://127.0.0.1:1/a b", http::TransferEnd::no_response, ""},
        {"ftp://127.0.0.1/v1", http::TransferEnd::no_response, ""},
    };
    for (const auto& c : cases) {
        auto got =
            fetch(*agent, {.method = "GET", .url = c.url, .headers = {}, .body = std::nullopt});
        EXPECT_EQ(got.end, c.end) << c.url;
        EXPECT_EQ(got.body, c.body) << c.url;
    }
    // The certificate check failed before any request was read.
    EXPECT_EQ(tls->connection_count(), 1u);
    // The connection was accepted, but the request, with whatever headers it carried, was never
    // received.
    EXPECT_TRUE(tls->requests().empty());
}

TEST(RelayClient, HeaderValuesCannotAddLines) {
    auto upstream = FakeUpstream::start();
    auto agent = make_agent();
    ASSERT_TRUE(upstream && agent);
    // The last value needs its explicit length of 3; built from the literal alone it would stop at
    // the zero byte and be a harmless "k". The second shows that a bare line feed at the end is
    // refused too, not just a complete extra header.
    for (const std::string& value :
         {std::string("k\r\nx-injected: 1"), std::string("k\n"), std::string("k\0x", 3)}) {
        auto got = fetch(*agent, {.method = "GET",
                                  .url = upstream->base_url() + "/x",
                                  .headers = {{"x-api-key", value}},
                                  .body = std::nullopt});
        EXPECT_EQ(got.end, http::TransferEnd::no_response);
    }
    // Refusing means that nothing is sent: a request with the value cut or cleaned would appear
    // here.
    EXPECT_TRUE(upstream->requests().empty());
}

TEST(RelayClient, OneAgentServesManyThreadsAtOnce) {
    auto upstream = FakeUpstream::start([](const ReceivedRequest& r, UpstreamConnection& c) {
        // The pause holds each request open for a while, so that requests from different threads
        // overlap.
        c.pause(std::chrono::milliseconds(20));
        (void)c.write(http_answer(200, {}, r.target));
    });
    auto agent = make_agent();
    ASSERT_TRUE(upstream && agent);
    std::vector<std::thread> threads;
    // One slot for each thread, left empty while its answers are right. A thread writes only to
    // its own slot and the vector keeps its size, so no lock is needed; the slots are read after
    // the join.
    std::vector<std::string> bodies(30);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                auto got = fetch(*agent, {.method = "GET",
                                          .url = upstream->base_url() + "/" + std::to_string(i),
                                          .headers = {},
                                          .body = std::nullopt});
                // The service sends the target back as the body, so thread 7 must get "/7" each
                // time; another number would mean that answers were mixed up between threads.
                if (got.body != "/" + std::to_string(i)) bodies[i] = "wrong: " + got.body;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& body : bodies) EXPECT_EQ(body, "");
    // 30 threads with 5 rounds each make 150 requests.
    EXPECT_EQ(upstream->requests().size(), 150u);
    // Connections are kept and shared between threads.
    EXPECT_LE(upstream->connection_count(), 60u);
}

}  // namespace
}  // namespace kestrane::test
