// The dispatch order as a plain function: which requests go where, without a server.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/route_request.hpp"

namespace kestrane::server {
namespace {

constexpr std::uint16_t port = 47615;

RouteDecision route(std::string_view method, std::string_view target,
                    std::optional<std::string_view> host = "127.0.0.1:47615") {
    return route_request(RequestHead{method, target, host}, port);
}

TEST(RouteRequest, TheProxyGuardComesFirstAndDecidesWhatIsRecorded) {
    struct Case {
        std::string method;
        std::string target;
        bool record;
    };
    const Case cases[] = {
        {"GET", "http://example.invalid/", true},
        {"GET", "https://example.invalid/", true},
        {"GET", "ws://example.invalid/", true},
        {"GET", "wss://example.invalid/", true},
        {"GET", "http://127.0.0.1:1@example.invalid/", true},
        {"CONNECT", "example.invalid:443", true},
        {"CONNECT", "127.0.0.1:47615", true},
        {"CONNECT", "/__desktop/ping", true},
        {"GET", "http://127.0.0.1:47615/__desktop/ping", false},
        {"POST", "ws://localhost:9/", false},
        {"GET", "https://u@localhost/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // Neither a foreign Host nor a missing one changes the proxy guard's answer.
        for (auto host : {std::optional<std::string_view>("example.invalid"),
                          std::optional<std::string_view>()}) {
            const RouteDecision decision = route(c.method, c.target, host);
            EXPECT_EQ(decision.route, Route::proxy_refusal);
            EXPECT_EQ(decision.record_attempt, c.record);
        }
    }
}

TEST(RouteRequest, OnlyTheOwnHostNamesPass) {
    struct Case {
        std::optional<std::string_view> host;
        bool own;
    };
    const Case cases[] = {
        {"127.0.0.1:47615", true},   {"localhost:47615", true},
        {"LOCALHOST:47615", false},  {"127.0.0.1", false},
        {"localhost:47616", false},  {"127.0.0.1:047615", false},
        {"127.0.0.1:47615 ", false}, {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host.value_or("(none)")));
        const RouteDecision decision = route("GET", "/__desktop/ping", c.host);
        EXPECT_EQ(decision.route, c.own ? Route::ping : Route::foreign_host);
    }
    // A scheme in capitals is no proxy request: the host guard decides.
    EXPECT_EQ(route("GET", "HTTP://example.invalid/", "example.invalid").route,
              Route::foreign_host);
    EXPECT_EQ(route("GET", "WSS://example.invalid/").route, Route::static_file);
}

TEST(RouteRequest, MethodsAndPathsChooseTheHandler) {
    struct Case {
        std::string method;
        std::string target;
        Route route;
        std::string path;
        std::string query;
        bool open_request = false;
    };
    const Case cases[] = {
        {"GET", "/app/", Route::static_file, "/app/", ""},
        {"HEAD", "/app/?x=%41", Route::static_file, "/app/", "?x=%41"},
        {"POST", "/app/", Route::method_not_allowed, "/app/", ""},
        {"OPTIONS", "/", Route::method_not_allowed, "/", ""},
        {"POST", "/__desktop", Route::method_not_allowed, "/__desktop", ""},
        {"GET", "/__desktop", Route::static_file, "/__desktop", ""},
        {"BREW", "/__desktop/ping", Route::ping, "/__desktop/ping", ""},
        {"GET", "/__desktop/ping?open", Route::ping, "/__desktop/ping", "?open", true},
        {"GET", "/__desktop/ping?open=1", Route::ping, "/__desktop/ping", "?open=1"},
        {"GET", "/__desktop/%70ing?open", Route::ping, "/__desktop/ping", "?open", true},
        {"GET", "/__desktop/ping/", Route::desktop_api, "/__desktop/ping/", ""},
        {"POST", "/__desktop/state", Route::desktop_api, "/__desktop/state", ""},
        {"DELETE", "/__desktop/", Route::desktop_api, "/__desktop/", ""},
        {"GET", "/a%3Fb?c", Route::static_file, "/a?b", "?c"},
        {"GET", "/%2541", Route::static_file, "/%41", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const RouteDecision decision = route(c.method, c.target);
        EXPECT_EQ(decision.route, c.route);
        EXPECT_EQ(decision.path, c.path);
        EXPECT_EQ(decision.query, c.query);
        EXPECT_EQ(decision.open_request, c.open_request);
        EXPECT_FALSE(decision.record_attempt);
    }
}

// The fault guarded here: the worker chose relay threads by the raw target, so
// "/__desktop/%6Clm/v1/messages" was relayed on a worker and held it for the whole stream.
TEST(RouteRequest, TheRelayIsChosenOnTheDecodedPath) {
    struct Case {
        std::string target;
        bool relay;
    };
    const Case cases[] = {
        {"/__desktop/llm/v1/messages", true},
        {"/__desktop/%6Clm/v1/messages", true},
        {"/__desktop/%6c%6c%6d%2Fv1", true},
        {"/%5F_desktop/llm/", true},
        {"/__desktop/llm/", true},
        {"/__desktop/llm/v1?stream=%2F", true},
        {"/__desktop/llm", false},
        {"/__desktop/llmx/v1", false},
        {"/__desktop/LLM/v1", false},
        {"/__desktop/llm%2", false},
        {"/__desktop/state?/__desktop/llm/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        for (const std::string method : {"POST", "GET", "PATCH"}) {
            const RouteDecision decision = route(method, c.target);
            EXPECT_EQ(decision.route == Route::relay, c.relay) << method;
            if (c.relay) {
                EXPECT_TRUE(decision.path.starts_with(relay_route_prefix));
            }
        }
    }
    // Guards before the relay still apply.
    EXPECT_EQ(route("POST", "/__desktop/llm/v1", "example.invalid").route, Route::foreign_host);
    EXPECT_EQ(route("CONNECT", "/__desktop/llm/v1").route, Route::proxy_refusal);
}

}  // namespace
}  // namespace kestrane::server
