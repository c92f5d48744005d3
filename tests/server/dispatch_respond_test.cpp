// The shared answers as they appear on the wire.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http_fixture.hpp"
#include "server/respond.hpp"
#include "support/raw_client.hpp"

namespace kestrane::server {
namespace {

using test::HandlerServer;
using test::raw_exchange;
using test::RawResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Checks the shared answer functions by the bytes a client receives. This handler picks one of
// them by the request's target, and each test starts a server around it, sends hand-written HTTP
// and compares status, body and headers. For the limit targets the number in the path is the
// limit, so "/limit/5" reads at most 5 bytes. A body that was read comes back in brackets and a
// refused one as "none", which keeps an empty body, "[]", apart from a refusal.
void answer(http::Request& request) {
    const std::string& target = request.target();
    if (target == "/text") return respond_text(request, 403, "caf\xC3\xA9");
    if (target == "/json") {
        // The members are listed out of byte order, at the top and in the nested objects, so that
        // the sorted output can't come from the order written here. The byte FF can't occur in
        // valid UTF-8.
        const nlohmann::json value = {
            {"version", "1.2"},
            {"dev", true},
            {"assistant", {{"model", "m"}, {"customUrl", ""}, {"Z", nullptr}}},
            {"list", {{{"b", 2}, {"a", 1}}}},
            {"bad", "x\xFFy"},
        };
        return respond_json(request, 201, value);
    }
    if (target == "/redirect") return respond_redirect(request, "/app/?open=desktop");
    if (target.starts_with("/limit/")) {
        // The prefix "/limit/" is 7 characters long, so what follows it is the number. stoul
        // throws if no digits follow, so a new case has to supply them.
        const auto body = read_body_limited(request, std::stoul(target.substr(7)));
        return respond_text(request, 200, body ? "[" + *body + "]" : "none");
    }
    respond_text(request, 404, "not found");
}

// Leaves out the three headers that are not under test and keeps the rest in the order received.
// Since the result is compared as a whole list, an extra, missing or reordered header fails the
// test.
Headers own_headers(const RawResponse& response) {
    Headers list;
    for (const auto& [name, value] : response.headers) {
        if (name != "Content-Length" && name != "Connection" && name != "Date") {
            list.emplace_back(name, value);
        }
    }
    return list;
}

RawResponse fetch(std::uint16_t port, const std::string& request) {
    auto response = raw_exchange(port, request);
    if (!response) {
        // ADD_FAILURE records the failure and carries on, which the ASSERT macros can't do in a
        // function that returns a value. The empty response then lets the caller go on without
        // reading an absent result.
        ADD_FAILURE() << "no answer to " << request;
        return {};
    }
    return std::move(*response);
}

TEST(SharedAnswers, TextJsonAndRedirectCarryTheirHeadersInOrder) {
    HandlerServer server(answer);
    const RawResponse text = fetch(server.port(), "GET /text HTTP/1.1\r\n\r\n");
    EXPECT_EQ(text.status, 403u);
    EXPECT_EQ(text.body, "caf\xC3\xA9");
    EXPECT_EQ(own_headers(text), (Headers{{"Content-Type", "text/plain; charset=utf-8"},
                                          {"Cache-Control", "no-store"}}));

    const RawResponse json = fetch(server.port(), "GET /json HTTP/1.1\r\n\r\n");
    // The stray byte FF comes back as EF BF BD, the replacement character U+FFFD. Those bytes
    // stand in an ordinary literal between two raw ones, because a raw literal would not turn the
    // escapes into bytes.
    EXPECT_EQ(json.status, 201u);
    // Compact, members by byte order at every depth ("Z" before "a"), bad UTF-8 mended.
    EXPECT_EQ(json.body, R"({"assistant":{"Z":null,"customUrl":"","model":"m"},"bad":"x)"
                         "\xEF\xBF\xBD"
                         R"(y","dev":true,"list":[{"a":1,"b":2}],"version":"1.2"})");
    EXPECT_EQ(own_headers(json), (Headers{{"Content-Type", "application/json; charset=utf-8"},
                                          {"Cache-Control", "no-store"},
                                          {"X-Content-Type-Options", "nosniff"}}));

    const RawResponse redirect = fetch(server.port(), "GET /redirect HTTP/1.1\r\n\r\n");
    EXPECT_EQ(redirect.status, 302u);
    EXPECT_EQ(redirect.body, "");
    EXPECT_EQ(own_headers(redirect),
              (Headers{{"Location", "/app/?open=desktop"}, {"Cache-Control", "no-store"}}));
}

TEST(SharedAnswers, ABodyIsReadUpToItsLimitAndNoFurther) {
    HandlerServer server(answer);
    struct BodyCase {
        std::string request;
        std::string body;
    };
    // The limit counts body bytes without the chunk framing: chunks of 3 and 2 make 5 and fit,
    // while 3 and 3 make 6 and are refused. A limit of 0 still accepts a request that has no body.
    const BodyCase cases[] = {
        {"POST /limit/5 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "[hello]"},
        {"POST /limit/5 HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello!", "none"},
        {"POST /limit/5 HTTP/1.1\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         "[abcde]"},
        {"POST /limit/5 HTTP/1.1\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n",
         "none"},
        {"POST /limit/0 HTTP/1.1\r\n\r\n", "[]"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(fetch(server.port(), c.request).body, c.body);
    }
}

}  // namespace
}  // namespace kestrane::server
