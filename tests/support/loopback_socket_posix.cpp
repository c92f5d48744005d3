/*
 * Wraps the POSIX socket calls that the tests' raw client stands on, passing the file descriptor
 * around as a Handle. Failures come back as values, not exceptions. Send, receive and poll start
 * over when a signal interrupts them, so EINTR isn't mistaken for a broken connection.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/loopback_socket.hpp"

namespace kestrane::test::loopback {

Handle connect_to(std::uint16_t port, int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return none;
    // The receive buffer bears on the window scale agreed in the TCP handshake, so its size must
    // be set before connect.
    if (receive_buffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return none;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void close(Handle socket) {
    ::close(static_cast<int>(socket));
}

long send_some(Handle socket, const char* data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; a SIGPIPE would by
        // default end the whole test process.
        const ssize_t sent = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) return static_cast<long>(sent);
    }
}

long receive_some(Handle socket, char* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(socket), data, size, 0);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

bool wait_readable(Handle socket, int milliseconds) {
    for (;;) {
        pollfd entry{static_cast<int>(socket), POLLIN, 0};
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        // A hang-up or socket error also counts as ready, so the receive that follows can report
        // it.
        return ready > 0;
    }
}

void shutdown_send(Handle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_WR);
}

}  // namespace kestrane::test::loopback
