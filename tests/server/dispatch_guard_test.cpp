/*
 * Sends hand-written HTTP requests to a test server and checks the status, the body and the text
 * of net-attempts.log. The tests follow a request through its decisions: proxy-style targets, the
 * Host check, splitting and decoding of the path, then the method. Two different 403 bodies tell
 * which check refused. A test calls start() before anything else, because send(), get() and log()
 * use server_, and the port that replaces "{port}" is known only from then on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::server {
namespace {

using test::raw_exchange;
using test::RawResponse;
using test::TestServer;
using test::TestServerOptions;

// Expected word for word in both modes, although the text speaks of the offline test.
constexpr std::string_view refusal =
    "Kestrane's offline test: requests to other computers are refused.";

// Several names differ only by one round of decoding. "/A.txt" and "/%41.txt" both exist, so a
// path decoded twice finds the wrong file and shows up by its body instead of by a missing file.
TestServerOptions guard_options(bool offline_test) {
    TestServerOptions options;
    options.files = {
        {"/desktop/index.html", "<h1>desktop</h1>", false},
        {"/app/index.html", "<h1>app</h1>", false},
        {"/A.txt", "upper A", false},
        {"/%41.txt", "percent 41", false},
        {"/a?b.txt", "question", false},
        {"/pct%4", "short escape", false},
        {"/%zz.txt", "not hex", false},
        {"/a+b.txt", "plus", false},
        {"/\xEF\xBF\xBD.txt", "replacement", false},
    };
    options.offline_test = offline_test;
    return options;
}

// One request whose target names a scheme or an authority instead of a plain path.
struct ProxyCase {
    std::string request;  // "{port}" stands for the server's port
    // Whether offline test mode logs the request; in normal mode none of the cases is logged.
    bool recorded;
    // The target as the log should show it, "{port}" included; left empty where nothing is
    // recorded.
    std::string target;
};

std::string with_port(std::string text, std::uint16_t port) {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
        text.replace(at, 6, std::to_string(port));
    }
    return text;
}

class DispatchGuard : public ::testing::Test {
  protected:
    // May be called again within a test: the new server is started before the assignment lets go
    // of the old one. Tests that run both modes expect an empty log after each call. A failed
    // ASSERT here leaves only this helper, not the test.
    void start(bool offline_test) {
        server_ = TestServer::start(guard_options(offline_test));
        ASSERT_NE(server_, nullptr);
    }
    // A missing answer is noted as a failure and an empty response returned, so the remaining
    // cases still run. ASSERT cannot be used because the function returns a value. The head flag
    // matters because an answer to HEAD has no body, whatever its Content-Length says.
    RawResponse send(const std::string& request, bool head = false) {
        auto response = raw_exchange(server_->port(), with_port(request, server_->port()), head);
        if (!response) {
            ADD_FAILURE() << "no answer to " << request;
            return {};
        }
        return std::move(*response);
    }
    // Sends the server's own Host, so the host guard lets the request through. The target goes
    // into the request line as written, with its escapes still encoded.
    RawResponse get(std::string_view target, std::string_view method = "GET") {
        return send(std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: " + server_->host_header() + "\r\n\r\n",
                    method == "HEAD");
    }
    // Normal-mode checks expect an empty string from this even though the file must not exist
    // then.
    std::string log() const { return test::read_file(server_->folder() / "net-attempts.log"); }

    std::unique_ptr<TestServer> server_;
};

// Faults guarded here: WebSocket targets (ws://, wss://) were answered "not this address" and
// never recorded, and a user-info part ("127.0.0.1:1@") made another host count as this computer.
TEST_F(DispatchGuard, ProxyRequestsAreRefusedAndThoseLeavingTheComputerRecorded) {
    const ProxyCase cases[] = {
        {"GET http://example.invalid/page?q=1 HTTP/1.1\r\nHost: example.invalid\r\n\r\n", true,
         "http://example.invalid/page?q=1"},
        {"POST https://api.example.invalid/v1 HTTP/1.1\r\nHost: api.example.invalid\r\n"
         "Content-Length: 0\r\n\r\n",
         true, "https://api.example.invalid/v1"},
        {"GET ws://chat.example.invalid/socket HTTP/1.1\r\nHost: chat.example.invalid\r\n"
         "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         true, "ws://chat.example.invalid/socket"},
        {"GET wss://chat.example.invalid:8443/s HTTP/1.1\r\nHost: chat.example.invalid\r\n\r\n",
         true, "wss://chat.example.invalid:8443/s"},
        {"CONNECT example.invalid:443 HTTP/1.1\r\nHost: example.invalid:443\r\n\r\n", true,
         "example.invalid:443"},
        // CONNECT is recorded even to this computer.
        {"CONNECT 127.0.0.1:{port} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", true,
         "127.0.0.1:{port}"},
        // User-info is not the host.
        {"GET http://127.0.0.1:1@evil.invalid/login HTTP/1.1\r\nHost: evil.invalid\r\n\r\n", true,
         "http://127.0.0.1:1@evil.invalid/login"},
        {"GET ws://localhost@evil.invalid/ HTTP/1.1\r\nHost: evil.invalid\r\n\r\n", true,
         "ws://localhost@evil.invalid/"},
        {"GET http://user@127.0.0.1:{port}/app/ HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", false,
         ""},
        {"GET http://localhost:9/x HTTP/1.1\r\nHost: localhost:9\r\n\r\n", false, ""},
        {"GET http://127.0.0.1:{port}/app/ HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", false, ""},
        {"GET https://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", false, ""},
        {"GET ws://127.0.0.1:{port}/s HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", false, ""},
        {"GET wss://localhost:1/s HTTP/1.1\r\nHost: localhost:1\r\n\r\n", false, ""},
        // Only the two names count as this computer; another loopback spelling is recorded.
        {"GET http://[::1]:{port}/ HTTP/1.1\r\nHost: [::1]:{port}\r\n\r\n", true,
         "http://[::1]:{port}/"},
        {"GET ws://[fe80::1]/ HTTP/1.1\r\nHost: [fe80::1]\r\n\r\n", true, "ws://[fe80::1]/"},
        // A loopback-looking name that is another host.
        {"GET http://localhost.invalid/ HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", true,
         "http://localhost.invalid/"},
    };
    for (const bool offline_test : {true, false}) {
        SCOPED_TRACE(offline_test ? "offline test" : "normal mode");
        start(offline_test);
        // Holds the whole log so far, not just the latest line. A second or unwanted entry
        // therefore fails at the request that caused it.
        std::string expected_log;
        for (const ProxyCase& c : cases) {
            SCOPED_TRACE(c.request);
            const RawResponse response = send(c.request);
            EXPECT_EQ(response.status, 403u);
            EXPECT_EQ(response.body, refusal);
            if (c.recorded && offline_test) {
                expected_log += "window\t" + with_port(c.target, server_->port()) + "\n";
            }
            // Read right after the answer without waiting, so the server has to write the line
            // before it answers.
            EXPECT_EQ(log(), expected_log);
        }
        if (!offline_test) {
            // An empty log text would not tell an empty file from none; normal mode must not even
            // create it.
            EXPECT_FALSE(std::filesystem::exists(server_->folder() / "net-attempts.log"));
        }
    }
}

// A scheme in capitals is no proxy request: the host guard decides, whatever the scheme.
TEST_F(DispatchGuard, CapitalSchemesMeetTheHostGuardInEitherMode) {
    for (const bool offline_test : {true, false}) {
        SCOPED_TRACE(offline_test ? "offline test" : "normal mode");
        start(offline_test);
        // Declared as std::string because the list holds plain character pointers, which "GET " +
        // scheme could not join. "Http" shows that one capital letter is enough.
        for (const std::string scheme : {"HTTP", "HTTPS", "WS", "WSS", "Http"}) {
            SCOPED_TRACE(scheme);
            const RawResponse foreign = send("GET " + scheme +
                                             "://example.invalid/ HTTP/1.1\r\n"
                                             "Host: example.invalid\r\n\r\n");
            EXPECT_EQ(foreign.status, 403u);
            // The proxy refusal is a 403 as well, so only the body proves that the host guard
            // answered.
            EXPECT_EQ(foreign.body, "not this address");
            // With the own Host it is an ordinary path for the static files.
            const RawResponse own = send("GET " + scheme +
                                         "://example.invalid/ HTTP/1.1\r\n"
                                         "Host: 127.0.0.1:{port}\r\n\r\n");
            EXPECT_NE(own.status, 403u);
        }
        EXPECT_EQ(log(), "");
    }
}

TEST_F(DispatchGuard, OnlyTheOwnHostNamesPassTheHostGuard) {
    start(true);
    struct HostCase {
        // Carries its own line end, so an empty string sends a request with no Host header at all.
        std::string host_lines;
        bool accepted;
    };
    const HostCase cases[] = {
        {"Host: 127.0.0.1:{port}\r\n", true},
        {"Host: localhost:{port}\r\n", true},
        {"host: localhost:{port}\r\n", true},
        {"HOST: 127.0.0.1:{port}\r\n", true},
        {"Host: LOCALHOST:{port}\r\n", false},
        {"Host: 127.0.0.1\r\n", false},
        {"Host: localhost\r\n", false},
        {"Host: 127.0.0.1:0{port}\r\n", false},
        {"Host: 127.0.0.1:{port}.invalid\r\n", false},
        {"Host: example.invalid\r\n", false},
        {"Host: \r\n", false},
        {"", false},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.host_lines);
        const RawResponse response =
            send("GET /__desktop/ping HTTP/1.1\r\n" + c.host_lines + "\r\n");
        if (c.accepted) {
            EXPECT_EQ(response.status, 200u);
            EXPECT_EQ(response.body, "kestrane");
        } else {
            EXPECT_EQ(response.status, 403u);
            EXPECT_EQ(response.body, "not this address");
        }
    }
    // A scheme in capitals is no proxy request; the host guard decides.
    const RawResponse capitals =
        send("GET HTTP://example.invalid/ HTTP/1.1\r\nHost: example.invalid\r\n\r\n");
    EXPECT_EQ(capitals.status, 403u);
    EXPECT_EQ(capitals.body, "not this address");
    // Offline test mode is on, yet refusals by the host guard leave no entry.
    EXPECT_EQ(log(), "");
}

TEST_F(DispatchGuard, ThePathIsSplitAtTheFirstQuestionMarkThenDecodedOnce) {
    start(false);
    struct DecodeCase {
        std::string target;
        std::string body;
    };
    // "/%2541.txt" becomes "/%41.txt" and stops there; a second round would give "/A.txt".
    // "/a%3Fb.txt?x=%41" is cut at the raw "?" and then becomes "/a?b.txt"; decoding first would
    // cut it at "/a". Broken escapes and "+" stay as they are, and the byte FF, which is not valid
    // UTF-8, becomes U+FFFD. The last case shows that ping is matched on the decoded path too.
    const DecodeCase cases[] = {
        {"/%41.txt", "upper A"},
        {"/%2541.txt", "percent 41"},
        {"/a%3Fb.txt", "question"},
        {"/a%3Fb.txt?x=%41", "question"},
        {"/pct%4", "short escape"},
        {"/%zz.txt", "not hex"},
        {"/a+b.txt", "plus"},
        {"/%FF.txt", "replacement"},
        {"/__desktop/%70ing", "kestrane"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.target);
        const RawResponse response = get(c.target);
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.body, c.body);
    }
    // The raw query is kept undecoded in a folder redirect.
    EXPECT_EQ(get("/app?open=%41").header("Location"), "/app/?open=%41");
}

TEST_F(DispatchGuard, PingAnswersEveryMethodAndOnlyGetAndHeadReachTheFiles) {
    start(false);
    // "BREW" is no standard method: ping does not look at the method at all.
    for (const std::string method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
        SCOPED_TRACE(method);
        const RawResponse ping = get("/__desktop/ping", method);
        EXPECT_EQ(ping.status, 200u);
        EXPECT_EQ(ping.body, "kestrane");
    }
    // Kept out of the loop because an answer to HEAD has no body to compare.
    EXPECT_EQ(get("/__desktop/ping", "HEAD").status, 200u);
    EXPECT_NE(get("/__desktop/ping/").body, "kestrane");  // a desktop API path

    for (const std::string method : {"POST", "OPTIONS", "PUT", "TRACE"}) {
        SCOPED_TRACE(method);
        // "/app/" has an index page, so the 405 comes from the method and not from a missing file.
        const RawResponse refused = get("/app/", method);
        EXPECT_EQ(refused.status, 405u);
        EXPECT_EQ(refused.body, "method not allowed");
    }
    // "/__desktop" without its final "/" is an ordinary path.
    EXPECT_EQ(get("/__desktop", "POST").status, 405u);
    const RawResponse folder = get("/__desktop");
    EXPECT_EQ(folder.status, 302u);
    EXPECT_EQ(folder.header("Location"), "/desktop/");
}

}  // namespace
}  // namespace kestrane::server
