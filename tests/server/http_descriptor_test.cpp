// Every descriptor the server layer makes is closed on exec, so that no program started by
// Kestrane (the web view's processes, a program for an outside link) holds its port.
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace kestrane::test
