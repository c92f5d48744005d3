// The hand-over of the activation token over a plain loopback socket, with its own deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_descriptor.hpp"
#include "server/window_activation.hpp"
#include "shell/activation_handover.hpp"

namespace kestrane::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the events until the deadline; false on time-out or failure.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out anew on each pass, so a poll cut short by a signal resumes
        // with the remainder and cannot stretch the deadline. The cast truncates: with 0.9 ms left
        // the count is 0 and the wait ends as a time-out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

bool hand_over_activation_token(std::uint16_t port, std::string_view token,
                                std::chrono::milliseconds limit) {
    // One deadline is shared by connect, send and receive, so the limit bounds their waits
    // together and not each one separately.
    const auto deadline = Clock::now() + limit;
    const base::FileDescriptor socket(
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A non-blocking connect usually reports EINPROGRESS. Becoming writable only means that
        // the attempt has ended, so SO_ERROR must be read to tell a connection from a refusal.
        if (errno != EINPROGRESS || !wait_for(socket.get(), POLLOUT, deadline)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return false;
        }
    }

    // The token is copied in as it stands, so it must already be a valid one: a line break inside
    // it would end the header early.
    const std::string request =
        "GET /__desktop/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
        std::string(server::activation_header) + ": " + std::string(token) +
        "\r\nConnection: close\r\n\r\n";
    std::string_view unsent = request;
    while (!unsent.empty()) {
        // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE, which
        // by default ends the process.
        const ssize_t sent = ::send(socket.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            unsent.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_for(socket.get(), POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }

    // The answer is small and ends with the connection.
    std::string answer;
    char buffer[1024];
    // The size is checked before each read of up to 1024 bytes, so the answer can grow to at most
    // 4095 + 1024 = 5119 bytes.
    while (answer.size() < 4096) {
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!wait_for(socket.get(), POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    // The blank line is part of the match, so a body such as "xkestrane" fails.
    return answer.starts_with("HTTP/1.1 200 ") && answer.ends_with("\r\n\r\nkestrane");
}

}  // namespace kestrane::shell
