// Connections from another user's programs are closed unanswered: the page's server is this
// user's alone, whatever another account on the computer runs, and however its program ends the
// connection before the server looks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/peer_user.hpp"
#include "http/server.hpp"

namespace kestrane::test {
namespace {

constexpr uid_t root = 0;
constexpr uid_t nobody = 65534;

enum class Ending {
    stays,  // waits for the answer
    reset,  // request, then a reset, before the server accepts
    fin,    // request, then a plain close, before the server accepts
};

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

void become(uid_t uid) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
}

// A server in a child running as uid. It listens at once but accepts nothing until go(): what
// a client does before then happens before the accept. Every target it serves is reported.
class ServerProcess {
  public:
    explicit ServerProcess(uid_t uid) {
        pid_ = ::fork();
        if (pid_ == 0) run(uid);
        port_pipe_.close_write();
        control_.close_read();
        served_.close_write();
        std::uint16_t port = 0;
        if (::read(port_pipe_.read, &port, sizeof port) == sizeof port) port_ = port;
    }
    ~ServerProcess() {
        control_.close_write();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    void go() { (void)!::write(control_.write, "g", 1); }

    // Stops the server; the targets it served, one a line.
    std::string stop() {
        control_.close_write();
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(served_.read, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return text;
    }

  private:
    [[noreturn]] void run(uid_t uid) {
        port_pipe_.close_read();
        control_.close_write();
        served_.close_read();
        become(uid);
        auto server = http::Server::listen("127.0.0.1", 0);
        if (!server) ::_exit(4);
        const std::uint16_t port = (*server)->port();
        (void)!::write(port_pipe_.write, &port, sizeof port);
        char byte = 0;
        if (::read(control_.read, &byte, 1) != 1) ::_exit(5);
        std::vector<std::thread> workers;
        for (int i = 0; i < 2; ++i) {
            workers.emplace_back([&server, this] {
                while (auto request = (*server)->receive()) {
                    const std::string line = request->target() + "\n";
                    (void)!::write(served_.write, line.data(), line.size());
                    request->respond(200, {}, "answered");
                }
            });
        }
        while (::read(control_.read, &byte, 1) > 0) {
        }
        (*server)->stop();
        for (auto& worker : workers) worker.join();
        ::_exit(0);
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    Pipe port_pipe_;
    Pipe control_;
    Pipe served_;
};

// A client in a child running as uid; waits for it unless it stays, in which case the caller
// collects it with answered().
class ClientProcess {
  public:
    ClientProcess(uid_t uid, std::uint16_t port, std::string_view target, Ending ending) {
        pid_ = ::fork();
        if (pid_ == 0) {
            become(uid);
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) {
                ::_exit(2);
            }
            const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\n\r\n";
            (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            if (ending == Ending::reset) {
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            if (ending != Ending::stays) {
                ::close(fd);
                ::_exit(0);
            }
            char byte = 0;
            ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
        }
        if (ending != Ending::stays) (void)answered();
    }

    // Whether an answer's first byte came (for a client that stays).
    bool answered() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return false;
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    }

  private:
    pid_t pid_ = -1;
};

TEST(HttpPeerUser, AnotherUsersRequestIsNeverServedHoweverItsConnectionEnds) {
    if (::geteuid() != root) GTEST_SKIP() << "switching to another user needs root";
    struct Case {
        const char* name;
        uid_t server;
        uid_t client;
        Ending ending;
    };
    const Case cases[] = {
        {"root's server, a live connection of nobody", root, nobody, Ending::stays},
        {"root's server, nobody's request then reset", root, nobody, Ending::reset},
        {"root's server, nobody's request then close", root, nobody, Ending::fin},
        {"nobody's server, a live connection of root", nobody, root, Ending::stays},
        {"nobody's server, root's request then reset", nobody, root, Ending::reset},
        {"nobody's server, root's request then close", nobody, root, Ending::fin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server(c.server);
        ASSERT_NE(server.port(), 0);
        ClientProcess stranger(c.client, server.port(), "/stranger", c.ending);
        server.go();
        if (c.ending == Ending::stays) {
            EXPECT_FALSE(stranger.answered());
        }
        // The server's own user is still served, after the stranger's connection was looked at.
        ClientProcess own(c.server, server.port(), "/own", Ending::stays);
        EXPECT_TRUE(own.answered());
        EXPECT_EQ(server.stop(), "/own\n");
    }
}

// The check itself, on a socket accepted after the client acted: a connection whose far end is
// gone, orphaned or in time-wait has no owner to compare, even where what it reports (uid 0)
// would pass for root's.
TEST(HttpPeerUser, OnlyALiveSocketNamesItsOwner) {
    if (::geteuid() != root) GTEST_SKIP() << "switching to another user needs root";
    struct Case {
        const char* name;
        uid_t client;
        Ending ending;
        http::detail::PeerUser expected;
    };
    const Case cases[] = {
        {"our own live connection", root, Ending::stays, http::detail::PeerUser::same},
        {"another user's live connection", nobody, Ending::stays, http::detail::PeerUser::other},
        {"our own request then reset", root, Ending::reset, http::detail::PeerUser::unknown},
        {"our own request then close", root, Ending::fin, http::detail::PeerUser::unknown},
        {"another user's request then close", nobody, Ending::fin, http::detail::PeerUser::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        ClientProcess client(c.client, ntohs(address.sin_port), "/", c.ending);
        http::detail::Socket accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.native(), 0);
        EXPECT_EQ(http::detail::peer_user(accepted), c.expected);
        accepted.reset();
        ::close(listener);
        if (c.ending == Ending::stays) (void)client.answered();
    }
}

}  // namespace
}  // namespace kestrane::test
