// The one-pass head reader against the general parser: every head it takes must read exactly
// as the general parser reads it, and what it leaves goes to the general parser unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "http/head_scan.hpp"
#include "http/request_parser.hpp"

namespace kestrane::http::detail {
namespace {

constexpr std::size_t limit = 1024;

struct Read {
    std::string method;
    std::string target;
    int version = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    bool keep_alive = false;
    std::size_t size = 0;

    friend bool operator==(const Read&, const Read&) = default;
};

std::vector<std::pair<std::string, std::string>> fields_of(const HeaderList& headers) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& header : headers) fields.emplace_back(header.name, header.value);
    return fields;
}

// The general parser given the whole input at once, as the connection gives it: a head it
// completes without a body, or nothing.
std::optional<Read> general_read(const std::string& bytes) {
    RequestParser parser;
    parser.header_limit(limit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !parser.is_header_done() || !parser.is_done()) return std::nullopt;
    return Read{parser.method,       parser.target, parser.version, fields_of(parser.headers),
                parser.keep_alive(), used};
}

std::optional<Read> one_pass_read(const std::string& bytes) {
    HeaderList headers;
    const auto head = scan_simple_head(bytes, limit, headers);
    if (!head) return std::nullopt;
    return Read{std::string(head->method), std::string(head->target), head->version,
                fields_of(headers),        head->keep_alive,          head->size};
}

void expect_same_as_general(const std::string& bytes) {
    const auto one_pass = one_pass_read(bytes);
    if (!one_pass) return;
    const auto general = general_read(bytes);
    ASSERT_TRUE(general.has_value()) << "taken in one pass, refused by the parser: " << bytes;
    EXPECT_EQ(*one_pass, *general) << bytes;
}

const std::string browser_head =
    "GET /desktop/assets/app.js?v=3 HTTP/1.1\r\n"
    "Host: 127.0.0.1:47615\r\n"
    "Accept: */*\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Accept-Language: en-GB,en;q=0.9\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)\r\n"
    "Referer: http://127.0.0.1:47615/desktop/\r\n"
    "If-None-Match: \"a1b2\"\r\n"
    "Sec-Fetch-Dest: script\r\n"
    "\r\n";

TEST(HeadScan, TakesTheEverydayHeadsAsTheParserReadsThem) {
    const std::string taken[] = {
        browser_head,
        "GET /small.js HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept-Encoding: gzip\r\n\r\n",
        "HEAD / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
        "GET / HTTP/1.0\r\n\r\n",
        "GET / HTTP/1.1\r\nConnection: close\r\nX-E:\r\nX-V: \t v w \t\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET http://x.invalid/a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        "GET /caf\xC3\xA9 HTTP/1.1\r\nX-Name: caf\xC3\xA9\r\nExpect: 100-continue\r\n\r\n",
        // A pipelined second request stays in the buffer.
        "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
    };
    for (const std::string& bytes : taken) {
        SCOPED_TRACE(bytes);
        ASSERT_TRUE(one_pass_read(bytes).has_value());
        expect_same_as_general(bytes);
    }
}

TEST(HeadScan, LeavesToTheParserWhatItDoesNotRead) {
    const std::string head_of_limit(limit - 18, 'a');  // the head is limit bytes long
    const std::string left[] = {
        "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
        "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "GET / HTTP/1.1\r\ncontent-length: 0\r\n\r\n",
        "GET / HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n",
        "GET / HTTP/1.1\r\nProxy-Connection: close\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Folded: a\r\n b\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Bare: a\nb\r\n\r\n",
        "GET / HTTP/1.1\r\nX-CR: a\rb\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Name: a\r\n\r\n",
        "GET / HTTP/1.1\r\n: empty name\r\n\r\n",
        "GET / HTTP/1.2\r\n\r\n",
        "GET / http/1.1\r\n\r\n",
        "GET  / HTTP/1.1\r\n\r\n",
        "GET /\x7f HTTP/1.1\r\n\r\n",
        "G(T / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\n",  // not whole yet
        "GET /" + head_of_limit + " HTTP/1.1\r\n\r\n",
    };
    for (const std::string& bytes : left) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(one_pass_read(bytes).has_value());
    }
}

// Heads changed a byte or a few at a time, with the bytes that decide how a head reads: the
// one-pass reader may leave any of them, but one it takes must read as the parser reads it.
TEST(HeadScan, ChangedHeadsItTakesReadAsTheParserReadsThem) {
    const std::string seeds[] = {
        browser_head,
        "GET / HTTP/1.0\r\nConnection: keep-alive\r\nX: y\r\n\r\n",
        "HEAD /x?y HTTP/1.1\r\nConnection: close\r\nA:b\r\n\r\n",
    };
    const std::string alphabet =
        std::string(" \t\r\n:,;\"()/\\@?=#%aZ0\x7f\x80\xff\x01", 25) + std::string(1, '\0');
    std::mt19937 random(20270103);
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = seeds[round % std::size(seeds)];
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % bytes.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    bytes[at] = c;
                    break;
                case 1:
                    bytes.insert(at, 1, c);
                    break;
                default:
                    bytes.erase(at, 1);
                    break;
            }
        }
        if (one_pass_read(bytes)) ++taken;
        expect_same_as_general(bytes);
        if (HasFailure()) return;
    }
    // The changes leave many heads readable: the comparison above was not empty.
    EXPECT_GT(taken, 1000);
}

}  // namespace
}  // namespace kestrane::http::detail
