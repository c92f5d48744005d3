#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "support/loopback_socket.hpp"

namespace kestrane::test::loopback {

namespace {

SOCKET handle_of(Handle socket) {
    return static_cast<SOCKET>(socket);
}

// The static is set once, even when threads arrive together, and its result is kept: after a
// failed start every later connect_to returns none.
bool started() {
    static const bool ok = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

}  // namespace

Handle connect_to(std::uint16_t port, int receive_buffer) {
    if (!started()) return none;
    const SOCKET made =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (made == INVALID_SOCKET) return none;
    // Set before connect, because the TCP window scale is agreed in the handshake. Zero or less
    // keeps the system's default.
    if (receive_buffer > 0) {
        ::setsockopt(made, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                     sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(made);
        return none;
    }
    BOOL one = TRUE;
    ::setsockopt(made, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<Handle>(made);
}

void close(Handle socket) {
    ::closesocket(handle_of(socket));
}

long send_some(Handle socket, const char* data, std::size_t size) {
    // send takes an int, so a larger size is cut to INT_MAX; the caller goes on from the returned
    // count.
    const int sent =
        ::send(handle_of(socket), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

long receive_some(Handle socket, char* data, std::size_t size) {
    const int got =
        ::recv(handle_of(socket), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// In slices: Wine's WSAPoll has been seen to sleep through readiness until its time-out.
bool wait_readable(Handle socket, int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Rounded up, so 0.3 ms left still waits 1 ms instead of spinning, and a time-out of 0
        // still gets one poll.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left < 0) return false;
        WSAPOLLFD entry{handle_of(socket), POLLRDNORM, 0};
        const int ready = ::WSAPoll(&entry, 1, static_cast<INT>(std::min<long long>(left, 25)));
        // WSAPoll also counts a hang-up or an error as ready, without being asked for them.
        if (ready != 0) return ready > 0;
        if (left == 0) return false;
    }
}

void shutdown_send(Handle socket) {
    ::shutdown(handle_of(socket), SD_SEND);
}

}  // namespace kestrane::test::loopback
