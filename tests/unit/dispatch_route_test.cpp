// The dispatch order as a plain function: which requests go where, without a server.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/desktop_api.hpp"
#include "server/dispatch.hpp"
#include "server/relay.hpp"
#include "server/route_request.hpp"

namespace kestrane::server {
namespace {

// No socket is bound to this number. It has to match the default Host in route() and the hosts
// written in the tables below.
constexpr std::uint16_t port = 47615;

// Builds a head the way a client would send it and returns the decision. With no host given there
// is no Host line at all, which differs from an empty one.
RouteDecision route(std::string_view method, std::string_view target,
                    std::optional<std::string_view> host = "127.0.0.1:47615",
                    http::HeaderList more = {}) {
    http::HeaderList headers;
    if (host) headers.push_back({"Host", std::string(*host)});
    // The extra headers follow the Host line, so a Host among them becomes the second one.
    headers.insert(headers.end(), more.begin(), more.end());
    return route_request(RequestHead{method, target, headers}, port);
}

// Each row is refused by the same handler and only the recording differs. CONNECT is recorded
// whatever it names, even this server's own address, while a full URL is recorded only when its
// host is not a local one.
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
            // Handlers are only compared here and never called, so no answer is produced.
            EXPECT_EQ(decision.handler, refuse_proxy);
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
        // A missing Host is traced as "(none)" to tell it from the row with an empty one.
        SCOPED_TRACE(std::string(c.host.value_or("(none)")));
        const RouteDecision decision = route("GET", "/__desktop/ping", c.host);
        EXPECT_EQ(decision.handler, c.own ? answer_ping : refuse_foreign_host);
    }
    // A scheme in capitals is no proxy request: the host guard decides.
    EXPECT_EQ(route("GET", "HTTP://example.invalid/", "example.invalid").handler,
              refuse_foreign_host);
    // With the own Host the same kind of target passes both guards, and as a GET outside
    // "/__desktop/" it falls through to the static files.
    EXPECT_EQ(route("GET", "WSS://example.invalid/").handler, serve_static);
}

// The target is split at its first "?" before the path is decoded, and the query keeps its
// escapes. So "/a%3Fb?c" gives the path "/a?b" and the query "?c", and "/app/?x=%41" keeps
// "?x=%41".
TEST(RouteRequest, MethodsAndPathsChooseTheHandler) {
    struct Case {
        std::string method;
        std::string target;
        Handler handler;
        std::string path;
        std::string query;
        // Set only when the query is exactly "?open"; "?open=1" leaves it false.
        bool open_request = false;
    };
    // "/__desktop" without the final slash is an ordinary path: GET goes to the static files and
    // POST to the general method refusal. Below the slash the desktop table decides, where the
    // ping takes even an invented method and the state takes PUT but not POST.
    const Case cases[] = {
        {"GET", "/app/", serve_static, "/app/", ""},
        {"HEAD", "/app/?x=%41", serve_static, "/app/", "?x=%41"},
        {"POST", "/app/", refuse_method, "/app/", ""},
        {"OPTIONS", "/", refuse_method, "/", ""},
        {"POST", "/__desktop", refuse_method, "/__desktop", ""},
        {"GET", "/__desktop", serve_static, "/__desktop", ""},
        {"BREW", "/__desktop/ping", answer_ping, "/__desktop/ping", ""},
        {"GET", "/__desktop/ping?open", answer_ping, "/__desktop/ping", "?open", true},
        {"GET", "/__desktop/ping?open=1", answer_ping, "/__desktop/ping", "?open=1"},
        {"GET", "/__desktop/%70ing?open", answer_ping, "/__desktop/ping", "?open", true},
        {"GET", "/__desktop/ping/", refuse_unknown_desktop_path, "/__desktop/ping/", ""},
        {"POST", "/__desktop/state", refuse_desktop_method, "/__desktop/state", ""},
        {"PUT", "/__desktop/state", answer_state, "/__desktop/state", ""},
        {"DELETE", "/__desktop/", refuse_unknown_desktop_path, "/__desktop/", ""},
        {"GET", "/a%3Fb?c", serve_static, "/a?b", "?c"},
        {"GET", "/%2541", serve_static, "/%41", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const RouteDecision decision = route(c.method, c.target);
        EXPECT_EQ(decision.handler, c.handler);
        EXPECT_EQ(decision.path, c.path);
        EXPECT_EQ(decision.query, c.query);
        EXPECT_EQ(decision.open_request, c.open_request);
        // Recording belongs to the proxy guard, which none of these targets triggers.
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
    // The decoded path must begin with "/__desktop/llm/", final slash and case included. An
    // escaped "%2F" counts as that slash, the unfinished "%2" stays literal text and so does not
    // match, and the same prefix inside a query is ignored.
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
        // The relay takes each of these methods. The other targets get different handlers by
        // method, for example GET and POST on the state, so for them only the absence of the relay
        // is checked.
        for (const std::string method : {"POST", "GET", "PATCH"}) {
            const RouteDecision decision = route(method, c.target);
            EXPECT_EQ(decision.handler == relay_route, c.relay) << method;
            EXPECT_EQ(decision.own_thread, c.relay) << method;
            if (c.relay) {
                // This holds for the "%6C" targets because the decision carries the decoded path
                // and not the raw target.
                EXPECT_TRUE(decision.path.starts_with(relay_route_prefix));
                EXPECT_EQ(decision.busy, refuse_busy_relay);
            }
        }
    }
    // Guards before the relay still apply.
    EXPECT_EQ(route("POST", "/__desktop/llm/v1", "example.invalid").handler, refuse_foreign_host);
    // CONNECT is refused even with the own Host and a relay path, because the proxy guard looks at
    // the method first.
    EXPECT_EQ(route("CONNECT", "/__desktop/llm/v1").handler, refuse_proxy);
}

// Each row of the desktop table: what needs the token, what streams on a thread of its own, and
// what a 405 names. Only the ping under "/__desktop/" goes without the token.
TEST(RouteRequest, TheDesktopTableDecidesHandlerThreadAndToken) {
    // The allow text is filled for a refused method and for the answer to "OPTIONS *", and is
    // empty otherwise. An unknown desktop path has no methods to name, so its text is empty too.
    struct Case {
        std::string method;
        std::string target;
        Handler handler;
        bool needs_token;
        bool own_thread;
        std::string allow;
    };
    // The token depends on the path and not on the outcome: a refused method or an unknown path
    // under "/__desktop/" needs it as well. Methods match as whole words, so "POSTX" is not taken
    // for POST.
    const Case cases[] = {
        {"GET", "/__desktop/state", answer_state, true, false, ""},
        {"HEAD", "/__desktop/open-file", hand_over_open_file, true, false, ""},
        {"POST", "/__desktop/open-file", refuse_desktop_method, true, false, "GET, HEAD"},
        {"POST", "/__desktop/assistant", change_assistant, true, false, ""},
        {"GET", "/__desktop/assistant", refuse_desktop_method, true, false, "POST"},
        {"POSTX", "/__desktop/assistant", refuse_desktop_method, true, false, "POST"},
        {"BREW", "/__desktop/llm/v1", relay_route, true, true, ""},
        {"GET", "/__desktop/nothing", refuse_unknown_desktop_path, true, false, ""},
        {"POST", "/__desktop/ping", answer_ping, false, false, ""},
        {"PUT", "/app/", refuse_method, false, false, "GET, HEAD"},
        {"GET", "/app/", serve_static, false, false, ""},
        {"OPTIONS", "*", answer_server_options, false, false, "GET, HEAD, POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const RouteDecision decision = route(c.method, c.target);
        EXPECT_EQ(decision.handler, c.handler);
        EXPECT_EQ(decision.needs_token, c.needs_token);
        EXPECT_EQ(decision.own_thread, c.own_thread);
        EXPECT_EQ(decision.allow, c.allow);
    }
}

// Heads that cannot be read as meant get 400 before any guard: two Host lines (even when the
// first is right), a fragment in the target, and the asterisk form for any method but OPTIONS.
TEST(RouteRequest, MalformedHeadsAreRefusedFirst) {
    struct Case {
        std::string method;
        std::string target;
        // Added after the correct Host line that route() writes first.
        http::HeaderList more;
        Handler handler;
    };
    // Header names are compared without regard to case, so "host" and "HOST" each count as a
    // second Host, while "Hostname" does not. A second line with the very same value is refused
    // too. "%23" is an escaped character of the path and starts no fragment.
    const Case cases[] = {
        {"GET", "/app/", {{"Host", "127.0.0.1:47615"}}, refuse_malformed},
        {"GET", "/app/", {{"host", "example.invalid"}}, refuse_malformed},
        {"CONNECT", "example.invalid:443", {{"HOST", "example.invalid"}}, refuse_malformed},
        {"GET", "/app/#top", {}, refuse_malformed},
        {"GET", "/app/?a#b", {}, refuse_malformed},
        {"GET", "http://example.invalid/#x", {}, refuse_malformed},
        {"GET", "/app/%23", {}, serve_static},
        {"GET", "*", {}, refuse_malformed},
        {"OPTIONS", "*", {{"Hostname", "x"}}, answer_server_options},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        EXPECT_EQ(route(c.method, c.target, "127.0.0.1:47615", c.more).handler, c.handler);
    }
    // The asterisk form is well formed for OPTIONS, so the head passes the first check and the
    // host guard still applies.
    EXPECT_EQ(route("OPTIONS", "*", "example.invalid").handler, refuse_foreign_host);
}

}  // namespace
}  // namespace kestrane::server
