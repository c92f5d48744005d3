// Winsock behind the server's socket type. Every socket is made non-inheritable (a program the
// process starts holds none of them) and non-blocking; the listener binds exclusively, so no
// other program can bind the same port beside it, as SO_REUSEADDR would let one on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "http/socket.hpp"
#include "http/winsock.hpp"

namespace kestrane::http::detail {

namespace {

// Socket::none, -1, converts to INVALID_SOCKET, so an empty Socket gives a handle that Winsock
// rejects.
SOCKET handle_of(const Socket& socket) {
    return static_cast<SOCKET>(socket.native());
}

// Winsock reports through its own per-thread error, not errno. Call this directly after the failed
// call, before another one replaces the value.
std::error_code last_error() {
    return {::WSAGetLastError(), std::system_category()};
}

bool would_block() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

// Any non-zero argument to FIONBIO switches blocking off.
void make_non_blocking(SOCKET socket) {
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

}  // namespace

// Winsock has to be started before its other calls work. The static is initialised once even when
// several threads arrive together, and later calls get the remembered result; a failed start is
// not tried again.
bool start_winsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

void Socket::reset() {
    // Clearing the handle while closing it keeps a repeated reset() from closing a handle value
    // that Windows has reused.
    if (handle_ != none) ::closesocket(static_cast<SOCKET>(std::exchange(handle_, none)));
}

IoResult receive_some(const Socket& socket, char* data, std::size_t size) {
    // recv() takes an int, and a larger size would turn negative in the cast. Asking for less is
    // harmless, as callers accept a short read.
    const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    const int got = ::recv(handle_of(socket), data, want, 0);
    if (got > 0) return {IoStatus::done, static_cast<std::size_t>(got)};
    if (got == 0) return {IoStatus::closed, 0};
    return {would_block() ? IoStatus::blocked : IoStatus::failed, 0};
}

// Sends up to four non-empty parts with one call; further parts are left for the caller, who
// learns from the byte count how much went out.
IoResult send_some(const Socket& socket, std::span<const std::string_view> parts) {
    constexpr std::size_t most = 4;
    WSABUF buffers[most];
    DWORD count = 0;
    for (auto part : parts) {
        if (part.empty() || count == most) continue;
        // WSABUF holds the length first and the pointer second, the reverse of iovec.
        buffers[count++] = {static_cast<ULONG>(std::min<std::size_t>(part.size(), ULONG_MAX)),
                            const_cast<char*>(part.data())};
    }
    if (count == 0) return {IoStatus::done, 0};
    DWORD sent = 0;
    // With no overlapped structure the call finishes before it returns, so sent is valid at once
    // and the buffers may live on the stack.
    if (::WSASend(handle_of(socket), buffers, count, &sent, 0, nullptr, nullptr) == 0) {
        return {IoStatus::done, sent};
    }
    return {would_block() ? IoStatus::blocked : IoStatus::failed, 0};
}

bool wait_ready(const Socket& socket, Interest interest,
                std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    const SHORT events = interest == Interest::read ? POLLRDNORM : POLLWRNORM;
    const auto now = std::chrono::steady_clock::now();
    // Rounding up keeps a remainder below a millisecond from becoming 0, which would end the wait
    // early.
    const long long left = std::chrono::ceil<milliseconds>(deadline - now).count();
    if (left <= 0) return false;
    WSAPOLLFD entry{handle_of(socket), events, 0};
    // One call is enough, with no loop for interruptions as on POSIX. A timeout gives 0 and an
    // error a negative number; both come back as false.
    const int n = ::WSAPoll(&entry, 1, static_cast<INT>(std::min<long long>(left, INT_MAX)));
    // Closed and broken connections are reported as ready too, leaving the following read or send
    // to find out which it is.
    return n > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

void shutdown(const Socket& socket, Shutdown how) {
    ::shutdown(handle_of(socket), how == Shutdown::send ? SD_SEND : SD_BOTH);
}

// Windows sizes a socket's send buffer by the connection's ideal send backlog; a fixed size
// would switch that off, so the request is left to it.
void set_send_buffer(const Socket&, std::size_t) {}

// Small writes leave at once instead of waiting for the acknowledgement of earlier ones.
void set_no_delay(const Socket& socket) {
    BOOL on = TRUE;
    ::setsockopt(handle_of(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

std::expected<Socket, std::error_code> listen_on(std::string_view address, std::uint16_t port) {
    if (!start_winsock()) return std::unexpected(last_error());
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = ::htons(port);
    // Only dotted IPv4 text is accepted. The error is of the generic category, which lets
    // Server::listen() tell a bad address from a failed system call.
    if (::inet_pton(AF_INET, std::string(address).c_str(), &endpoint.sin_addr) != 1) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // The handle is made non-inheritable in the creating call itself, so no child process started
    // meanwhile can receive it.
    const SOCKET made = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (made == INVALID_SOCKET) return std::unexpected(last_error());
    // Owned from here on, so each failure below closes the socket on return.
    Socket listener(static_cast<Socket::Native>(made));
    BOOL on = TRUE;
    // The exclusive option only works when set before bind(). Its failure ends the call, because
    // the port could otherwise be shared; bind() and listen() run only if the step before them
    // succeeded.
    if (::setsockopt(made, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0 ||
        ::bind(made, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
        ::listen(made, SOMAXCONN) != 0) {
        // last_error() runs before listener is destroyed, so closesocket() cannot replace the
        // code.
        return std::unexpected(last_error());
    }
    // From here accept() on the listener returns WSAEWOULDBLOCK when no client waits, which
    // accept_connection() reports as none_waiting.
    make_non_blocking(made);
    return listener;
}

std::expected<std::uint16_t, std::error_code> local_port(const Socket& socket) {
    sockaddr_in bound{};
    int bound_size = sizeof bound;
    if (::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
        return std::unexpected(last_error());
    }
    // The system stores the port in network byte order: 8080 is kept as the bytes 1F 90 and
    // converted back here.
    return ::ntohs(bound.sin_port);
}

std::expected<Socket, AcceptFailure> accept_connection(const Socket& listener) {
    const SOCKET accepted = ::accept(handle_of(listener), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
        // accept() makes an inheritable handle whatever the listener was.
        ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
        // receive_some() and send_some() depend on this: on a blocking socket they would hold the
        // thread instead of returning blocked.
        make_non_blocking(accepted);
        return Socket(static_cast<Socket::Native>(accepted));
    }
    // Nothing may be called between the failed accept() and this, or the code could belong to
    // another call.
    switch (::WSAGetLastError()) {
        case WSAEWOULDBLOCK:
            return std::unexpected(AcceptFailure::none_waiting);
        // The client reset its connection while it was still queued; the listener itself is
        // unharmed and the next one can be accepted.
        case WSAECONNRESET:
        case WSAEINTR:
            return std::unexpected(AcceptFailure::skipped);
        // No socket handle or buffer space is left, so the caller has to close something before
        // accepting again.
        case WSAEMFILE:
        case WSAENOBUFS:
            return std::unexpected(AcceptFailure::out_of_descriptors);
        default:
            return std::unexpected(AcceptFailure::failed);
    }
}

}  // namespace kestrane::http::detail
