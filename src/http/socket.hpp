#pragma once
// A stream socket of the server, owned (closed when its owner goes), and the few operations the
// engine does on one. Every operation is non-blocking except wait_ready(). socket_posix.cpp is
// the only file that makes these calls; another system gives its own file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestrane::http::detail {

enum class Interest { read, write };

class Socket {
  public:
    // Wide enough for every system's socket handle.
    using Native = std::intptr_t;
    static constexpr Native none = -1;

    Socket() = default;
    explicit Socket(Native handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, none);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    [[nodiscard]] Native native() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ != none; }
    void reset();

  private:
    Native handle_ = none;
};

enum class IoStatus { done, blocked, closed, failed };

struct IoResult {
    IoStatus status = IoStatus::failed;
    std::size_t bytes = 0;  // taken or given, when done
};

// What the socket holds now, up to size bytes; closed at the peer's end of stream.
[[nodiscard]] IoResult receive_some(const Socket& socket, char* data, std::size_t size);
// As much of the parts, in order, as the socket takes now (one gathering send).
[[nodiscard]] IoResult send_some(const Socket& socket, std::span<const std::string_view> parts);
// Asks the system for a send buffer of about bytes (it may give less).
void set_send_buffer(const Socket& socket, std::size_t bytes);
// Blocks until the socket is ready for interest, closed, or the deadline passes (false).
[[nodiscard]] bool wait_ready(const Socket& socket, Interest interest,
                              std::chrono::steady_clock::time_point deadline);

enum class Shutdown { send, both };
void shutdown(const Socket& socket, Shutdown how);
void set_no_delay(const Socket& socket);

// A listening socket on address:port (port 0 picks one), and the port it got.
[[nodiscard]] std::expected<Socket, std::error_code> listen_on(std::string_view address,
                                                               std::uint16_t port);
[[nodiscard]] std::expected<std::uint16_t, std::error_code> local_port(const Socket& socket);

enum class AcceptFailure {
    none_waiting,        // nothing left to accept now
    out_of_descriptors,  // or of kernel memory: room must be made first
    skipped,             // that connection went before it was accepted: try the next
    failed,              // the listener itself
};
[[nodiscard]] std::expected<Socket, AcceptFailure> accept_connection(const Socket& listener);

}  // namespace kestrane::http::detail
