// Connections from another user's programs are closed unanswered: the page's server is this
// user's alone, whatever another account on the computer runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

// In a child running as uid: connects, sends a request, and exits 0 when the connection ends
// without a byte of answer, 1 when an answer came, 2 when it could not even connect.
int request_as_user(std::uint16_t port, uid_t uid) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(2);
        }
        constexpr std::string_view request = "GET / HTTP/1.1\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char byte = 0;
        ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(HttpPeerUser, AnotherUsersConnectionIsClosedAndOursAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to start a program as another user";
    HandlerServer server([](http::Request& request) { request.respond(200, {}, "answered"); });
    EXPECT_EQ(request_as_user(server.port(), 65534), 0) << "another user was answered";
    EXPECT_EQ(request_as_user(server.port(), 0), 1) << "our own user was refused";
    auto answer = raw_exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "answered");
}

}  // namespace
}  // namespace kestrane::test
