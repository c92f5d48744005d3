// Large entries go out in pieces (stored bytes read at their offsets; gzip entries decompressed
// as they go); what arrives must be exactly the whole-entry answer.
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::server {
namespace {

TEST(StaticPieces, LargeEntriesArriveWholeAndSlicedAcrossPieces) {
    std::mt19937 random(5);
    std::string noise(1'000'003, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string script;
    while (script.size() < 900'001) script += "draw(layer" + std::to_string(random() % 97) + ");\n";
    test::TestServerOptions options;
    options.files = {{"/noise.bin", noise, false}, {"/app.js", script, true}};
    auto server = test::TestServer::start(std::move(options));
    ASSERT_NE(server, nullptr);

    struct Case {
        std::string path;
        std::string extra;  // more request header lines
        unsigned status;
        std::string body;
    };
    const Case cases[] = {
        {"/noise.bin", "", 200, noise},
        {"/noise.bin", "Range: bytes=262100-786500\r\n", 206, noise.substr(262100, 524401)},
        {"/app.js", "", 200, script},  // decompressed for a client that takes no gzip
        {"/app.js", "Range: bytes=300007-\r\n", 206, script.substr(300007)},
        {"/app.js", "Range: bytes=-5\r\n", 206, script.substr(script.size() - 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.extra);
        auto answer = test::raw_exchange(
            server->port(), "GET " + c.path + " HTTP/1.1\r\nHost: " + server->host_header() +
                                "\r\n" + c.extra + "\r\n");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body.size(), c.body.size());
        EXPECT_TRUE(answer->body == c.body);
        EXPECT_FALSE(answer->header("Content-Encoding"));
    }
}

TEST(StaticPieces, AClientThatTakesLittleAtATimeGetsEveryByte) {
    // Larger than the server's send buffer: the socket takes pieces only in part, and what it
    // did not take must be read again from the right place, on whatever thread sends next.
    std::mt19937 random(9);
    std::string noise((12 << 20) + 3, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    test::TestServerOptions options;
    options.files = {{"/noise.bin", noise, false}};
    auto server = test::TestServer::start(std::move(options));
    ASSERT_NE(server, nullptr);

    test::RawConnection client(server->port(), 4096);
    ASSERT_TRUE(client.connected());
    const std::string get = "GET /noise.bin HTTP/1.1\r\nHost: " + server->host_header() + "\r\n";
    ASSERT_TRUE(client.send(get + "\r\n"));
    // Not reading at first: the socket fills up and takes no more of the piece in hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto whole = client.read_response(false, std::chrono::seconds(60));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200u);
    EXPECT_EQ(whole->body.size(), noise.size());
    EXPECT_TRUE(whole->body == noise);

    // The same connection, a slice from an odd offset.
    ASSERT_TRUE(client.send(get + "Range: bytes=1234567-\r\n\r\n"));
    auto slice = client.read_response(false, std::chrono::seconds(60));
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->status, 206u);
    EXPECT_EQ(slice->body.size(), noise.size() - 1234567);
    EXPECT_TRUE(slice->body == noise.substr(1234567));
}

}  // namespace
}  // namespace kestrane::server
