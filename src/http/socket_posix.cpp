/*
 * Carries out the socket operations with POSIX calls and turns errno into the few outcomes the
 * engine acts on. Sockets are created non-blocking, so reads, sends and accepts report that
 * nothing can be done now, and wait_ready() is where a thread waits. Each errno is read before
 * another call can overwrite it.
 */
#include "http/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "base/plain_io_posix.hpp"

namespace kestrane::http::detail {

namespace {

int fd_of(const Socket& socket) {
    return static_cast<int>(socket.native());
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

void Socket::reset() {
    // The handle is cleared as it is closed, so a second reset() cannot close a descriptor number
    // that has since been given to something else.
    if (handle_ != none) ::close(static_cast<int>(std::exchange(handle_, none)));
}

// Ask for at least one byte: a stream read of size 0 may also return 0, which is taken here for
// the peer's end.
IoResult receive_some(const Socket& socket, char* data, std::size_t size) {
    for (;;) {
        ssize_t got = base::plain_io::recv(fd_of(socket), data, size);
        if (got > 0) return {IoStatus::done, static_cast<std::size_t>(got)};
        if (got == 0) return {IoStatus::closed, 0};
        // A signal interrupted the call before any byte moved, so it is simply repeated.
        if (errno == EINTR) continue;
        return {would_block() ? IoStatus::blocked : IoStatus::failed, 0};
    }
}

// Gathers up to four non-empty parts and leaves out later ones; parts of 5, 0 and 2 bytes use two
// entries. The count may be less than the total, and the caller must send the rest again.
IoResult send_some(const Socket& socket, std::span<const std::string_view> parts) {
    constexpr std::size_t most = 4;
    iovec vectors[most];
    std::size_t count = 0;
    for (auto part : parts) {
        if (part.empty() || count == most) continue;
        vectors[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    if (count == 0) return {IoStatus::done, 0};
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
        // which by default ends the process.
        ssize_t sent = base::plain_io::sendmsg(fd_of(socket), &message, MSG_NOSIGNAL);
        if (sent >= 0) return {IoStatus::done, static_cast<std::size_t>(sent)};
        if (errno == EINTR) continue;
        return {would_block() ? IoStatus::blocked : IoStatus::failed, 0};
    }
}

bool wait_ready(const Socket& socket, Interest interest,
                std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    const short events = interest == Interest::read ? POLLIN : POLLOUT;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Rounded up, so 0.3 ms left waits 1 ms; rounding down would give 0 and report a timeout
        // before the deadline.
        const long long left = std::chrono::ceil<milliseconds>(deadline - now).count();
        if (left <= 0) return false;
        pollfd entry{fd_of(socket), events, 0};
        const int most = std::numeric_limits<int>::max();
        int n = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, most)));
        // A hang-up or error counts as ready: the next read or send then returns at once and tells
        // what happened.
        if (n > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n == 0) return false;
        // After a signal the loop computes the time left afresh, so interruptions do not extend
        // the deadline.
        if (errno != EINTR) return false;
    }
}

void shutdown(const Socket& socket, Shutdown how) {
    ::shutdown(fd_of(socket), how == Shutdown::send ? SHUT_WR : SHUT_RDWR);
}

void set_send_buffer(const Socket& socket, std::size_t bytes) {
    // Capped before the cast, since a larger value would not fit the int the option takes.
    int size = static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max()));
    ::setsockopt(fd_of(socket), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// Turns off Nagle's algorithm, which would hold back small writes until earlier data is
// acknowledged.
void set_no_delay(const Socket& socket) {
    int on = 1;
    ::setsockopt(fd_of(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::expected<Socket, std::error_code> listen_on(std::string_view address, std::uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    if (::inet_pton(AF_INET, std::string(address).c_str(), &endpoint.sin_addr) != 1) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // Both flags are set at creation, leaving no moment in which a program started by another
    // thread could inherit the descriptor.
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.native() < 0) return std::unexpected(last_error());
    // Lets a restart bind while old connections linger in TIME_WAIT; on this platform it never
    // lets two listeners share a port.
    int on = 1;
    ::setsockopt(fd_of(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd_of(listener), reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
        ::listen(fd_of(listener), SOMAXCONN) != 0) {
        // The error is captured before listener's destructor closes the socket, which could change
        // errno.
        return std::unexpected(last_error());
    }
    return listener;
}

// Needed after binding port 0, when only the system knows which port was chosen.
std::expected<std::uint16_t, std::error_code> local_port(const Socket& socket) {
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
        return std::unexpected(last_error());
    }
    return ntohs(bound.sin_port);
}

std::expected<Socket, AcceptFailure> accept_connection(const Socket& listener) {
    // Linux does not pass the listener's flags on to accepted sockets, so they are asked for
    // again.
    int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
        return std::unexpected(AcceptFailure::skipped);
    }
    // The waiting connection is not taken in this case, so retrying without freeing something
    // would fail again.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        return std::unexpected(AcceptFailure::out_of_descriptors);
    }
    if (would_block()) return std::unexpected(AcceptFailure::none_waiting);
    return std::unexpected(AcceptFailure::failed);
}

}  // namespace kestrane::http::detail
