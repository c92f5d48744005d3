// The WinHTTP client against the stand-in model service (tests/windows/fake_upstream.py, a native
// program on 127.0.0.1 that scripts/run-tests-windows starts), with the libcurl client's contract.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "http/local_get.hpp"

namespace kestrane::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string upstream() {
    const char* port = std::getenv("KESTRANE_FAKE_UPSTREAM_PORT");
    return port ? std::string("http://127.0.0.1:") + port : std::string();
}

struct Collected {
    TransferEnd end = TransferEnd::no_response;
    ResponseHead head;
    std::string body;
    std::vector<std::size_t> pieces;
    Clock::time_point first_piece{};
};

Collected fetch(const Agent& agent, OutboundRequest request, bool stop_at_body = false) {
    Collected got;
    ResponseHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
        got.head = head;
        return true;
    };
    handlers.on_body = [&](std::string_view piece) {
        if (got.pieces.empty()) got.first_piece = Clock::now();
        got.pieces.push_back(piece.size());
        got.body += piece;
        return !stop_at_body;
    };
    got.end = agent.send(request, handlers);
    return got;
}

OutboundRequest get(std::string url) {
    OutboundRequest request;
    request.method = "GET";
    request.url = std::move(url);
    return request;
}

unsigned seen(const Agent& agent, std::string_view path) {
    return static_cast<unsigned>(
        std::stoul(fetch(agent, get(upstream() + "/seen?path=" + std::string(path))).body));
}

class WinHttpClient : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(upstream().empty()) << "run under scripts/run-tests-windows";
        auto made = create_http_agent(options());
        ASSERT_TRUE(made) << made.error().message;
        agent = *made;
    }
    virtual AgentOptions options() { return {}; }
    std::shared_ptr<Agent> agent;
};

TEST_F(WinHttpClient, HeadersAndBodyGoOutAsGiven) {
    OutboundRequest request;
    request.method = "POST";
    request.url = upstream() + "/echo";
    request.secret_headers.emplace_back("x-api-key", base::WipedString("sk-test-key"));
    request.headers = {{"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}};
    const std::string body = R"({"model":"m","stream":true})";
    request.body = body;
    const auto got = fetch(*agent, request);
    ASSERT_EQ(got.end, TransferEnd::complete);
    EXPECT_EQ(got.head.status, 200u);
    EXPECT_EQ(find_header(got.head.headers, "content-type").value_or(""), "text/plain");
    for (const char* sent :
         {"POST /echo HTTP/1.1\r\n", "x-api-key: sk-test-key\r\n",
          "anthropic-version: 2023-06-01\r\n", "Content-Type: application/json\r\n",
          "User-Agent: Kestrane-desktop\r\n", "Accept: */*\r\n", "Content-Length: 27\r\n"}) {
        EXPECT_NE(got.body.find(sent), std::string::npos) << sent << " in\n" << got.body;
    }
    EXPECT_TRUE(got.body.ends_with("\r\n\r\n" + body)) << got.body;
    EXPECT_EQ(got.body.find("x-api-key", got.body.find("x-api-key") + 1), std::string::npos);
}

// One 16 KiB buffer: the pieces are handed on as they arrive, never gathered first.
TEST_F(WinHttpClient, BodyArrivesPieceByPiece) {
    const auto got = fetch(*agent, get(upstream() + "/pieces?n=6&size=40000&delay=150"));
    const auto ended = Clock::now();
    ASSERT_EQ(got.end, TransferEnd::complete);
    EXPECT_EQ(got.body.size(), 6u * 40000);
    EXPECT_EQ(got.body.substr(40000, 3), "bbb");
    EXPECT_GT(got.pieces.size(), 6u);
    for (const std::size_t piece : got.pieces) EXPECT_LE(piece, 16384u);
    EXPECT_GT(ended - got.first_piece, 500ms) << "the first piece came only with the last";
}

TEST_F(WinHttpClient, HandlersStopTheTransfer) {
    const auto got = fetch(*agent, get(upstream() + "/pieces?n=3&size=100"), true);
    EXPECT_EQ(got.end, TransferEnd::stopped);
    EXPECT_EQ(got.pieces.size(), 1u);
}

TEST_F(WinHttpClient, RedirectsComeBackToTheCaller) {
    const auto got = fetch(*agent, get(upstream() + "/redirect?to=/never-followed"));
    EXPECT_EQ(got.end, TransferEnd::complete);
    EXPECT_EQ(got.head.status, 302u);
    EXPECT_EQ(find_header(got.head.headers, "location").value_or(""), "/never-followed");
    EXPECT_EQ(seen(*agent, "/never-followed"), 0u);
}

// The rule is asked with the address connected to; refused, not a byte of the request goes out.
TEST_F(WinHttpClient, ConnectRuleSeesTheConnectedAddressBeforeTheRequest) {
    std::vector<std::string> asked;
    auto rule_answering = [&](bool allow) {
        return [&asked, allow](const sockaddr* address, std::size_t length) {
            char text[INET6_ADDRSTRLEN] = {};
            if (length >= sizeof(sockaddr_in) && address->sa_family == AF_INET) {
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
                ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
                asked.push_back(std::string(text) + ":" + std::to_string(::ntohs(v4->sin_port)));
            }
            return allow;
        };
    };
    const std::string port = std::getenv("KESTRANE_FAKE_UPSTREAM_PORT");
    const std::string address = "127.0.0.1:" + port;
    // Allowed: asked for the name's addresses, then for the one connected to. (First, before
    // any connection to the service is pooled: Wine reuses pooled connections across sessions,
    // and a reused connection is not reported.)
    auto allowed = get(upstream() + "/echo");
    allowed.may_connect = rule_answering(true);
    EXPECT_EQ(fetch(*agent, allowed).end, TransferEnd::complete);
    EXPECT_EQ(asked, (std::vector<std::string>{address, address}));

    asked.clear();
    auto refused = get(upstream() + "/refused");
    refused.secret_headers.emplace_back("x-api-key", base::WipedString("sk-test-key"));
    refused.may_connect = rule_answering(false);
    EXPECT_EQ(fetch(*agent, refused).end, TransferEnd::no_response);
    EXPECT_EQ(asked, std::vector<std::string>{address});
    EXPECT_EQ(seen(*agent, "/refused"), 0u);
}

class WinHttpClientWithLimits : public WinHttpClient {
    AgentOptions options() override {
        AgentOptions options;
        options.read_timeout = 2s;
        const std::string port = std::getenv("KESTRANE_FAKE_UPSTREAM_PORT");
        options.resolve = {"model.invalid:" + port + ":127.0.0.1"};
        return options;
    }
};

TEST_F(WinHttpClientWithLimits, AStalledBodyFailsAfterTheReadTimeOut) {
    const auto started = Clock::now();
    const auto got = fetch(*agent, get(upstream() + "/stall?after=100"));
    EXPECT_EQ(got.end, TransferEnd::body_failed);
    EXPECT_EQ(got.head.status, 200u);
    EXPECT_EQ(got.body, std::string(100, 's'));
    EXPECT_LT(Clock::now() - started, 30s);
}

TEST_F(WinHttpClientWithLimits, ResolveEntriesAnswerForTheirNames) {
    const std::string port = std::getenv("KESTRANE_FAKE_UPSTREAM_PORT");
    const auto got = fetch(*agent, get("http://model.invalid:" + port + "/echo"));
    ASSERT_EQ(got.end, TransferEnd::complete);
    EXPECT_NE(got.body.find("Host: model.invalid:" + port + "\r\n"), std::string::npos) << got.body;
    EXPECT_EQ(fetch(*agent, get("http://other.invalid:" + port + "/echo")).end,
              TransferEnd::no_response);
}

TEST(WinHttpUrls, ReferencesResolveAgainstTheirBase) {
    const struct {
        const char* base;
        const char* reference;
        const char* resolved;  // "" for none
    } cases[] = {
        {"https://api.example.invalid/v1/messages", "/v2/x?y=1",
         "https://api.example.invalid/v2/x?y=1"},
        {"https://api.example.invalid/v1/messages", "other",
         "https://api.example.invalid/v1/other"},
        {"https://api.example.invalid/v1/messages", "../up", "https://api.example.invalid/up"},
        {"https://api.example.invalid/v1/messages", "//cdn.example.invalid/a",
         "https://cdn.example.invalid/a"},
        {"https://api.example.invalid/v1/messages", "http://127.0.0.1:8080/x",
         "http://127.0.0.1:8080/x"},
        {"https://api.example.invalid/v1/messages?q", "?r",
         "https://api.example.invalid/v1/messages?r"},
        {"https://api.example.invalid/a/b/c", "./d/../../e", "https://api.example.invalid/a/e"},
        {"https://api.example.invalid/v1", "ftp://example.invalid/", ""},
        {"https://api.example.invalid/v1", "file:///etc/passwd", ""},
        {"not a url", "/x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_url(c.base, c.reference).value_or(""), c.resolved) << c.reference;
    }
    EXPECT_EQ(url_origin("HTTPS://API.Example.invalid/x"),
              (UrlOrigin{"https", "api.example.invalid", "443"}));
    EXPECT_EQ(url_origin("http://127.0.0.1:47615/"), (UrlOrigin{"http", "127.0.0.1", "47615"}));
    EXPECT_EQ(url_host("http://[::1]:80/"), "[::1]");  // as libcurl gives it
}

TEST_F(WinHttpClient, LocalGetTakesOneAnswerWithinItsLimits) {
    const auto answer = local_get(upstream() + "/seen?path=/nothing", 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "0");
    EXPECT_FALSE(local_get(upstream() + "/pieces?n=2&size=100", 5s, 150));
    EXPECT_FALSE(local_get(upstream() + "/stall", 1s));
}

}  // namespace
}  // namespace kestrane::http
