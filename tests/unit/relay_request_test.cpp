/*
 * Checks how the relay turns a page's request into one for the chosen AI service, and how it
 * follows that service's redirects. The provider setting picks the base address and the key
 * headers, a few page headers are copied, and a custom model name can be written into the body.
 * Each redirect hop is built from two requests, the first one and the one just answered, because
 * keys depend on the first origin while relative locations depend on the current address. The
 * tests call these functions directly and send nothing over the network.
 */
#include "server/relay_request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "build_settings.hpp"

namespace kestrane::server {
namespace {

using http::HeaderList;

// The key headers, then the plain ones: the order they go out in.
template <typename Request>
HeaderList all_headers(const Request& request) {
    HeaderList all;
    // The request types name their key list differently. The requires test depends on the template
    // parameter, so the branch for the absent member is dropped instead of failing to compile.
    if constexpr (requires { request.key_headers; }) {
        for (const auto& h : request.key_headers) all.push_back({h.name, std::string(h.value)});
    } else {
        for (const auto& h : request.secret_headers) all.push_back({h.name, std::string(h.value)});
    }
    all.insert(all.end(), request.headers.begin(), request.headers.end());
    return all;
}

// Looks for the key anywhere in a value, so "Bearer sk-1" counts as well as the bare key.
bool holds_key(const HeaderList& headers) {
    return std::ranges::any_of(
        headers, [](const http::Header& h) { return h.value.find("sk-1") != std::string::npos; });
}

AssistantSettings with_provider(std::string provider, std::string custom_url = "") {
    return AssistantSettings{.provider = std::move(provider),
                             .model = "sonnet",
                             .custom_url = std::move(custom_url),
                             .custom_model = ""};
}

TEST(RelayUpstreamRequest, ProviderChoosesBaseUrlAndKeyHeaders) {
    struct Case {
        AssistantSettings settings;
        std::string base;
        bool bearer;
    };
    const Case cases[] = {
        {with_provider("anthropic"), std::string(build::anthropic_base_url), false},
        {with_provider("deepseek"), std::string(build::deepseek_base_url), true},
        {with_provider("custom", "http://127.0.0.1:9/api"), "http://127.0.0.1:9/api", true},
        // Only "custom" and "deepseek" are singled out; anything else is the first provider.
        {with_provider("Deepseek"), std::string(build::anthropic_base_url), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.provider);
        // The "/__desktop/llm" prefix gives way to the base address, then the query is added: a
        // base ending in "/api" yields "/api/v1/messages?beta=true".
        auto upstream = build_upstream_request(c.settings, "sk-1", "/__desktop/llm/v1/messages",
                                               "?beta=true", {});
        ASSERT_TRUE(upstream);
        EXPECT_EQ(upstream->url, c.base + "/v1/messages?beta=true");
        HeaderList expected{{"x-api-key", "sk-1"}};
        if (c.bearer) expected.push_back({"authorization", "Bearer sk-1"});
        const HeaderList headers = all_headers(*upstream);
        // Must be an ASSERT, since the loop below indexes headers by the expected count. The page
        // sent no headers here, so nothing but the key headers may appear.
        ASSERT_EQ(headers.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(headers[i].name, expected[i].name);
            EXPECT_EQ(headers[i].value, expected[i].value);
        }
        // The key travels only in the headers whose memory is wiped.
        EXPECT_FALSE(holds_key(upstream->headers));
    }
    // The real key goes to these built-in addresses, so they must be https. The second has a path
    // of its own, under which "/v1/messages" is placed.
    EXPECT_TRUE(build::anthropic_base_url.starts_with("https://"));
    EXPECT_TRUE(build::deepseek_base_url.starts_with("https://"));
    EXPECT_TRUE(build::deepseek_base_url.ends_with("/anthropic"));
}

// An unknown provider name falls back to the first provider, but "custom" without an address does
// not: no request is built, and the key goes nowhere.
TEST(RelayUpstreamRequest, CustomWithoutUrlHasNoService) {
    EXPECT_FALSE(provider_base_url(with_provider("custom")));
    EXPECT_FALSE(build_upstream_request(with_provider("custom"), "k", "/__desktop/llm/v1", "", {}));
}

// Names match in any case and go out in lower case. Of "ACCEPT" and "accept" the first wins,
// giving "text/event-stream". The page's own X-Api-Key and Authorization are dropped in favour of
// the stored key, and its cookie, origin and desktop token stay behind. The order is fixed: the
// page lists the beta header before the others, yet it goes out last.
TEST(RelayUpstreamRequest, ForwardsOnlyTheFourHeadersFirstValueInFixedOrder) {
    const HeaderList page{
        {"Host", "127.0.0.1:47615"},          {"Cookie", "session=1"},
        {"x-desktop-token", "page-token"},    {"X-Api-Key", "page-key"},
        {"Authorization", "Bearer page-key"}, {"Anthropic-Beta", "tools-1"},
        {"ACCEPT", "text/event-stream"},      {"accept", "application/json"},
        {"Origin", "http://127.0.0.1:47615"}, {"anthropic-version", "2023-06-01"},
        {"Content-Type", "application/json"}, {"Accept-Encoding", "gzip"},
    };
    auto upstream = build_upstream_request(with_provider("deepseek"), "sk-1",
                                           "/__desktop/llm/v1/messages", "", page);
    ASSERT_TRUE(upstream);
    const HeaderList expected{
        {"x-api-key", "sk-1"},
        {"authorization", "Bearer sk-1"},
        {"content-type", "application/json"},
        {"accept", "text/event-stream"},
        {"anthropic-version", "2023-06-01"},
        {"anthropic-beta", "tools-1"},
    };
    const HeaderList headers = all_headers(*upstream);
    ASSERT_EQ(headers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(headers[i].name, expected[i].name) << i;
        EXPECT_EQ(headers[i].value, expected[i].value) << i;
    }
}

// Neither the raw space nor "%2F" changes, so the path and query are not decoded or encoded again
// on the way.
TEST(RelayUpstreamRequest, ServicePathAndQueryAreAppendedAsGiven) {
    auto upstream = build_upstream_request(with_provider("custom", "http://127.0.0.1:9"), "k",
                                           "/__desktop/llm/v1/a/b c", "?x=%2F&y", {});
    ASSERT_TRUE(upstream);
    EXPECT_EQ(upstream->url, "http://127.0.0.1:9/v1/a/b c?x=%2F&y");
}

// A top-level "model" of whatever type, even null, is replaced, and the body is then written out
// anew: no spaces, keys sorted at each level, non-ASCII text left unescaped. A body that is not
// one valid JSON object with that member must come back exactly as sent.
TEST(RelayCustomModel, RewritesOnlyObjectsWithAModelMember) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // Valid JSON nested 5000 deep. Although its object has a "model", the body is expected back
    // untouched.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const Case cases[] = {
        {R"({ "stream": true, "model": "claude", "max_tokens": 5, "messages": [{"z":1,"a":2}] })",
         R"({"max_tokens":5,"messages":[{"a":2,"z":1}],"model":"local-7b","stream":true})"},
        {R"({"model":null})", R"({"model":"local-7b"})"},
        {R"({"model":{"name":"x"}, "ü":"é"})", R"({"model":"local-7b","ü":"é"})"},
        // Unchanged, byte for byte:
        {R"({ "messages": [ {"model": "inner"} ] })", R"({ "messages": [ {"model": "inner"} ] })"},
        {R"(["model"])", R"(["model"])"},
        {"not json {\"model\":1}", "not json {\"model\":1}"},
        {R"({"model":"a"} trailing)", R"({"model":"a"} trailing)"},
        {std::string("{\"model\":\"a\"}\0x", 15), std::string("{\"model\":\"a\"}\0x", 15)},
        {"\xEF\xBB\xBF{\"model\":\"a\"}", "\xEF\xBB\xBF{\"model\":\"a\"}"},
        {"", ""},
        {R"({"model":"a","x":)" + deep + "}", R"({"model":"a","x":)" + deep + "}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_custom_model(c.body, "local-7b"), c.expected) << c.body.substr(0, 80);
    }
}

// The starting request for the redirect tests, with both key headers set. The body is a view of a
// literal, so it stays valid after the return.
http::OutboundRequest first_request() {
    http::OutboundRequest first{
        .method = "POST",
        .url = "https://api.example.invalid/v1/messages?beta=1",
        .secret_headers = {},
        .headers = {{"content-type", "application/json"}, {"accept", "*/*"}},
        .body = std::string_view("{}"),
    };
    first.secret_headers.emplace_back("x-api-key", "sk-1");
    first.secret_headers.emplace_back("authorization", "Bearer sk-1");
    return first;
}

bool has_header(const http::OutboundRequest& request, std::string_view name) {
    return http::find_header(all_headers(request), name).has_value();
}

TEST(RelayRedirect, MethodBodyAndKeysPerHop) {
    struct Case {
        std::string method;
        unsigned status;
        std::string location;
        std::string url;
        std::string next_method;
        bool body;
        bool keys;
    };
    // POST becomes GET on 301 and 302, while PUT keeps its method on 302. 303 turns both into GET
    // but leaves HEAD alone, and 307 and 308 keep method and body. Keys stay only if scheme, host
    // and port all match: upper case in the host and an explicit 443 are still the same origin,
    // while port 8443 or plain http is not. "v2" resolves against "/v1/messages" to "/v1/v2".
    const Case cases[] = {
        {"POST", 301, "/v2/messages", "https://api.example.invalid/v2/messages", "GET", false,
         true},
        {"POST", 302, "v2", "https://api.example.invalid/v1/v2", "GET", false, true},
        {"POST", 303, "https://API.example.invalid:443/x", "https://API.example.invalid:443/x",
         "GET", false, true},
        {"PUT", 302, "/x", "https://api.example.invalid/x", "PUT", true, true},
        {"PUT", 303, "/x", "https://api.example.invalid/x", "GET", false, true},
        {"HEAD", 303, "/x", "https://api.example.invalid/x", "HEAD", true, true},
        {"POST", 307, "https://other.example.invalid/v1", "https://other.example.invalid/v1",
         "POST", true, false},
        {"POST", 308, "//api.example.invalid:8443/v1", "https://api.example.invalid:8443/v1",
         "POST", true, false},
        {"POST", 308, "http://api.example.invalid/v1", "http://api.example.invalid/v1", "POST",
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " " + c.location);
        auto first = first_request();
        first.method = c.method;
        auto next = follow_redirect(first, first, c.status, c.location);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->url, c.url);
        EXPECT_EQ(next->method, c.next_method);
        EXPECT_EQ(next->body.has_value(), c.body);
        // The content type describes the body, so it must go when the body goes.
        EXPECT_EQ(has_header(*next, "content-type"), c.body);
        EXPECT_EQ(has_header(*next, "x-api-key"), c.keys);
        EXPECT_EQ(has_header(*next, "authorization"), c.keys);
        EXPECT_TRUE(has_header(*next, "accept"));
    }
}

// The hop to the other origin carries no keys, so on the way back they can only be taken from the
// first request. This is why follow_redirect needs both.
TEST(RelayRedirect, KeysComeBackOnlyOnTheFirstOrigin) {
    const auto first = first_request();
    auto away = follow_redirect(first, first, 307, "https://other.example.invalid/a");
    ASSERT_TRUE(away);
    auto back = follow_redirect(first, *away, 307, "https://api.example.invalid/b");
    ASSERT_TRUE(back);
    EXPECT_FALSE(has_header(*away, "x-api-key"));
    EXPECT_EQ(http::find_header(all_headers(*back), "x-api-key"), "sk-1");
    EXPECT_EQ(http::find_header(all_headers(*back), "authorization"), "Bearer sk-1");
}

// Refused are statuses that are not redirects to follow, schemes other than http and https, and an
// address that does not parse.
TEST(RelayRedirect, UnfollowableAnswers) {
    const auto first = first_request();
    EXPECT_FALSE(follow_redirect(first, first, 200, "/x"));
    EXPECT_FALSE(follow_redirect(first, first, 304, "/x"));
    EXPECT_FALSE(follow_redirect(first, first, 302, "ftp://files.example.invalid/x"));
    EXPECT_FALSE(follow_redirect(first, first, 302, "file:///etc/passwd"));
    EXPECT_FALSE(follow_redirect(first, first, 302, "http://[bad/"));
}

// Another loopback address, ending in .2, does not count as local. With a backslash before the
// "@", parsers may disagree on the host, so the answer must be no.
TEST(RelayOfflineTarget, OnlyThisComputer) {
    struct Case {
        std::string url;
        bool local;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1/messages", true},
        {"http://localhost/v1", true},
        {"https://127.0.0.1", true},
        {"https://api.example.invalid/v1/messages", false},
        {"http://127.0.0.2:8080/", false},
        // User-info is not the host: the client connects to what follows the "@".
        {"http://evil.example.invalid@127.0.0.1/", true},
        {"http://127.0.0.1:80@evil.example.invalid/v1", false},
        {"http://127.0.0.1\\@evil.example.invalid/v1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_target(c.url), c.local) << c.url;
}

}  // namespace
}  // namespace kestrane::server

namespace kestrane::server {
namespace {

// Asks the hop's connect rule about one address. An empty rule means no limit and counts as
// allowed. The port stays 0, so the checks here turn on the IP address alone.
bool hop_may_connect(const http::OutboundRequest& hop, const char* ipv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ipv4, &address.sin_addr);
    return !hop.may_connect ||
           hop.may_connect(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// The fault guarded here: a service redirected the relay to http://127.0.0.1:47615/... and the
// relay followed it with the page's body and showed the answer to the page.
TEST(RelayRedirect, AHopFromAServiceElsewhereMayNotReachThisComputerOrItsNetwork) {
    auto first = first_request();
    // The rule applies even to a redirect within the same service, since a host name can resolve
    // to a local address. It is therefore tested with the address to connect to, not with the URL:
    // loopback and private addresses are refused, a public one passes.
    for (const char* location : {"http://127.0.0.1:47615/__desktop/ping?open",
                                 "https://api.example.invalid/v2", "http://10.0.0.7/"}) {
        SCOPED_TRACE(location);
        auto next = follow_redirect(first, first, 307, location);
        ASSERT_TRUE(next);
        EXPECT_FALSE(hop_may_connect(*next, "127.0.0.1"));
        EXPECT_FALSE(hop_may_connect(*next, "192.168.1.20"));
        EXPECT_TRUE(hop_may_connect(*next, "93.184.216.34"));
        // The rule stays on every later hop.
        auto after = follow_redirect(first, *next, 302, "/again");
        ASSERT_TRUE(after);
        EXPECT_FALSE(hop_may_connect(*after, "127.0.0.1"));
    }

    // A service on this computer may send the relay elsewhere on it.
    first.url = "http://127.0.0.1:9100/v1/messages";
    // The first request already went to this computer, so loopback stays open to the hop, even on
    // another port.
    auto local = follow_redirect(first, first, 307, "http://localhost:9200/v1");
    ASSERT_TRUE(local);
    EXPECT_TRUE(hop_may_connect(*local, "127.0.0.1"));
}

}  // namespace
}  // namespace kestrane::server
