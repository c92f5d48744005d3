// The program as its Debian package installs it: scripts/check-package unpacks the package into
// a folder and names it in KESTRANE_UNPACKED_ROOT. Without it (a plain test run) this is skipped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kestrane_run.hpp"
#include "support/raw_client.hpp"

namespace kestrane::e2e {
namespace {

// A loopback port nobody listens on right now.
std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

std::string http_get(std::uint16_t port, const std::string& path) {
    test::RawConnection connection(port);
    if (!connection.connected()) return {};
    connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return connection.read_until_closed(2s);
}

// The package's own start page, not a test package: the web view's remote inspector lists the
// documents it shows, with their titles and addresses, so the test reads the page's title from
// the outside. The link in /usr/bin must find the package beside the real program.
TEST(UnpackedPackage, StartsFromTheLinkAndLoadsItsOwnStartPage) {
    const char* root = std::getenv("KESTRANE_UNPACKED_ROOT");
    if (root == nullptr) GTEST_SKIP() << "KESTRANE_UNPACKED_ROOT names no unpacked package";
    const std::filesystem::path program = std::filesystem::path(root) / "usr/bin/kestrane";
    ASSERT_TRUE(std::filesystem::is_symlink(program)) << program;

    TestHome home;
    const std::uint16_t inspector = unused_port();
    ASSERT_NE(inspector, 0);
    KestraneRun run(home,
                    RunOptions({}).program_at(program).with_environment(
                        "WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector)));

    std::string listing;
    EXPECT_TRUE(eventually(
        [&] {
            // The address is listed as soon as the load starts, the title once the page has it.
            listing = http_get(inspector, "/");
            return listing.find("<div class=\"targeturl\">http://127.0.0.1:47615/desktop/</div>") !=
                       std::string::npos &&
                   listing.find("<div class=\"targetname\">Kestrane</div>") != std::string::npos;
        },
        30s))
        << listing << run.error_output();
    EXPECT_EQ(find_windows("Kestrane").size(), 1u);
}

}  // namespace
}  // namespace kestrane::e2e
