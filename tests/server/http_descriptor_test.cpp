// Every descriptor the server layer makes is closed on exec, so that no program started by
// Kestrane (the web view's processes, a program for an outside link) holds its port.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

std::set<int> open_descriptors() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        fds.insert(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

std::string target_of(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

TEST(HttpDescriptors, ListenerConnectionsAndWakeUpsAreClosedOnExec) {
    // Regression: the listening socket and accepted connections were inherited by every child
    // process, which then kept the port after the window closed.
    const auto before = open_descriptors();
    HandlerServer server([](http::Request& request) { request.respond(200, {}, "ok"); });
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(connection.read_response());
    int checked = 0;
    std::map<int, std::string> inherited;
    for (int fd : open_descriptors()) {
        if (before.contains(fd)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the directory listing's own descriptor, gone by now
        ++checked;
        if (!(flags & FD_CLOEXEC)) inherited[fd] = target_of(fd);
    }
    // The sanitizer runtimes open a pipe for a moment to probe memory; such a descriptor is
    // gone again at once. One that stays is the layer's own and a real leak.
    for (int tries = 0; tries < 20 && !inherited.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::erase_if(inherited, [](const auto& entry) {
            const int flags = ::fcntl(entry.first, F_GETFD);
            return flags < 0 || (flags & FD_CLOEXEC) || target_of(entry.first) != entry.second;
        });
    }
    for (const auto& [fd, target] : inherited) {
        ADD_FAILURE() << "descriptor " << fd << " (" << target
                      << ") is inherited by child processes";
    }
    // The listener, the poller, its timer and wake-ups, the client and the accepted socket.
    EXPECT_GE(checked, 6);
}

// In a child process (whose descriptors do not count against the server's): opens count
// connections that each send one byte of a head, then sends a fresh GET. Exit status 0 when
// its answer begins within a second, 1 when it does not, 2 when the flood could not be made.
[[noreturn]] void flood_then_get(std::uint16_t port, int count) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(count) + 256);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto connect_one = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::_exit(2);
        }
        return fd;
    };
    std::vector<int> flood;
    for (int i = 0; i < count; ++i) {
        flood.push_back(connect_one());
        if (::send(flood.back(), "G", 1, MSG_NOSIGNAL) != 1) ::_exit(2);
        // Paced, so that the server reads each byte (a connection with no byte read is idle).
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int fresh = connect_one();
    const std::string_view get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fresh, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) {
        ::_exit(2);
    }
    pollfd entry{fresh, POLLIN, 0};
    char answer[12] = {};
    if (::poll(&entry, 1, 1000) != 1 || ::recv(fresh, answer, sizeof answer, MSG_WAITALL) != 12 ||
        std::string_view(answer, 12) != "HTTP/1.1 200") {
        ::_exit(1);
    }
    ::_exit(0);
}

TEST(HttpDescriptors, UnfinishedHeadsCannotKeepAFreshRequestWaiting) {
    // Regression: 1100 connections that had each sent one byte filled a 1024-descriptor limit;
    // accepting failed, only idle connections were closed to make room, and a fresh GET waited
    // for the head deadline.
    struct Case {
        const char* name;
        std::size_t max_connections;
    };
    const Case cases[] = {
        {"over the cap of open connections", http::ServerLimits{}.max_connections},
        {"out of descriptors", 4096},
    };
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 1400) GTEST_SKIP() << "the hard descriptor limit is below 1400";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::ServerLimits limits;
        limits.max_connections = c.max_connections;
        HandlerServer server([](http::Request& request) { request.respond(200, {}, "ok"); },
                             limits);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) flood_then_get(server.port(), 1100);
        rlimit low = saved;
        low.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        int status = 0;
        pid_t done = 0;
        for (int waited = 0; waited < 600 && done == 0; ++waited) {
            done = ::waitpid(child, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(WIFEXITED(status)) << "the client process did not finish";
        ASSERT_NE(WEXITSTATUS(status), 2) << "the client could not open its connections";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the fresh GET was not answered within a second";
    }
}

}  // namespace
}  // namespace kestrane::test
