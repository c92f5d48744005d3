// Local programs that hold connections open cannot shut the page out: clients that ask for a
// large file and never read, and a crowd of idle connections beyond the cap.
#include <sys/resource.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::server {
namespace {

using test::RawConnection;
using namespace std::chrono_literals;

TEST(SlowClients, DesktopPageIsAnsweredBesideStalledReadersAndTwoThousandIdleConnections) {
    // Regression: two dozen clients that never read a large answer held every worker until the
    // write deadline, and 2000 idle connections used up the descriptors, so the page's own
    // request was never answered.
    http::raise_descriptor_limit();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 4096) GTEST_SKIP() << "fewer than 4096 descriptors allowed here";

    std::mt19937 random(3);
    std::string big(3 << 20, '\0');
    for (char& c : big) c = static_cast<char>(random());
    test::TestServerOptions options;
    options.files = {{"/desktop/index.html", "<h1>desktop</h1>", false}, {"/big.bin", big, false}};
    auto server = test::TestServer::start(std::move(options));
    ASSERT_NE(server, nullptr);
    const std::string host = "\r\nHost: " + server->host_header() + "\r\n\r\n";

    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 48; ++i) {
        held.push_back(std::make_unique<RawConnection>(server->port(), 4096));
        ASSERT_TRUE(held.back()->send("GET /big.bin HTTP/1.1" + host));
    }
    for (int i = 0; i < 2000; ++i) {
        held.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(held.back()->connected()) << i;
    }

    RawConnection page(server->port());
    ASSERT_TRUE(page.send("GET /desktop/ HTTP/1.1" + host));
    auto answer = page.read_response(false, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, "<h1>desktop</h1>");

    // A stalled reader that starts reading still gets the whole file, sent piece by piece.
    auto file = held.front()->read_response(false, 20s);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body.size(), big.size());
    EXPECT_TRUE(file->body == big);
}

}  // namespace
}  // namespace kestrane::server
