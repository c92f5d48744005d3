// What a handler sees of a request: method, target and header list exactly as sent.
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

struct HeadCase {
    const char* name;
    std::string request;
    std::string seen;  // describe() of the request
};

// Targets reach the handler raw: "%41" is not decoded, "/../" is not resolved and "#frag" is not
// cut off. Only the white space around a header value goes, so "X-V:   v w  " is seen as "v w"
// with its inner space kept.
TEST(HttpRequestHead, MethodTargetAndHeadersAsSent) {
    const std::vector<HeadCase> cases = {
        {"repeated names stay apart, in arrival order, spelled as sent",
         "GET /a?b=%41 HTTP/1.1\r\nHost: h\r\nX-A: 1\r\ncookie: c=1\r\nx-a: 2\r\nCookie: d=2\r\n"
         "X-A: 3\r\n\r\n",
         "GET\n/a?b=%41\nHost: h\nX-A: 1\ncookie: c=1\nx-a: 2\nCookie: d=2\nX-A: 3\n"},
        {"absolute-form target", "GET http://example.invalid/x?y HTTP/1.1\r\nHost: a\r\n\r\n",
         "GET\nhttp://example.invalid/x?y\nHost: a\n"},
        {"CONNECT authority", "CONNECT example.invalid:443 HTTP/1.1\r\nHost: b\r\n\r\n",
         "CONNECT\nexample.invalid:443\nHost: b\n"},
        {"asterisk target", "OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS\n*\n"},
        {"unknown method token", "BREW /pot HTTP/1.1\r\n\r\n", "BREW\n/pot\n"},
        {"method case kept", "get / HTTP/1.1\r\n\r\n", "get\n/\n"},
        {"odd but legal target bytes", "GET /%zz/../a%2F?q=1&r=%%20#frag HTTP/1.1\r\n\r\n",
         "GET\n/%zz/../a%2F?q=1&r=%%20#frag\n"},
        {"value white space trimmed, empty value kept",
         "GET / HTTP/1.1\r\nX-V:   v w  \r\nX-E:\r\n\r\n", "GET\n/\nX-V: v w\nX-E: \n"},
        {"blank line before the request line", "\r\nGET /late HTTP/1.1\r\n\r\n", "GET\n/late\n"},
    };
    HandlerServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = raw_exchange(server.port(), c.request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200u);
        // The echoing handler puts a line feed between describe() and the body, and these requests
        // have no body, so the answer ends with that line feed.
        EXPECT_EQ(response->body, c.seen + "\n");
    }
}

// Three pipelined requests: no body, a Content-Length body, a chunked body with an extension
// and a trailer.
const std::string pipeline =
    "GET /one HTTP/1.1\r\nHost: h\r\n\r\n"
    "POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world"
    "PUT /three HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5;ext=1\r\nchunk\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: t\r\n\r\n";

// Sends the pieces over one connection and returns the bodies of up to three answers, one for each
// request in pipeline. A missing answer leaves the list short, which the callers' comparisons then
// report.
std::vector<std::string> answer_bodies(std::uint16_t port, const std::vector<std::string>& pieces) {
    RawConnection connection(port);
    for (const auto& piece : pieces) {
        EXPECT_TRUE(connection.send(piece));
        // The pause makes it likely that the server reads the pieces separately. TCP may still
        // join some, which does no harm since the answers must be the same either way.
        if (pieces.size() > 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    std::vector<std::string> bodies;
    for (int i = 0; i < 3; ++i) {
        auto response = connection.read_response();
        if (!response) break;
        bodies.push_back(response->body);
    }
    return bodies;
}

TEST(HttpRequestHead, FramingDoesNotDependOnHowBytesArrive) {
    HandlerServer server;
    auto whole = answer_bodies(server.port(), {pipeline});
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0], "GET\n/one\nHost: h\n\n");
    EXPECT_EQ(whole[1], "POST\n/two\nHost: h\nContent-Length: 11\n\nhello world");
    // Chunk sizes are hexadecimal: "5" covers "chunk" and "1A" the 26 letters, 31 bytes in all.
    // The extension and the trailer show up neither in the body nor among the headers.
    EXPECT_EQ(whole[2],
              "PUT\n/three\nTransfer-Encoding: chunked\n\nchunkabcdefghijklmnopqrstuvwxyz");

    // The fixed seed repeats the same cuts on each run, so a failing round can be run again.
    std::mt19937 random(20240611);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> pieces;
        // Rounds 0, 3, 6 and 9 cut pieces of 1 to 40 bytes, the others of 1 to 6, short enough to
        // split line ends, header names and chunk sizes.
        std::uniform_int_distribution<std::size_t> size(1, round % 3 == 0 ? 40 : 6);
        for (std::size_t at = 0; at < pipeline.size();) {
            // The last piece is cut to what is left: with 2 bytes to go, a draw of 6 gives 2. The
            // pieces therefore always join up to exactly pipeline.
            auto n = std::min(size(random), pipeline.size() - at);
            pieces.push_back(pipeline.substr(at, n));
            at += n;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(answer_bodies(server.port(), pieces), whole);
    }
}

}  // namespace
}  // namespace kestrane::test
