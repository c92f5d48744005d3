#pragma once
// The few socket calls of the tests' raw client, one file per platform (loopback_socket_posix.cpp
// here, windows/loopback_socket_windows.cpp for the Windows build).
#include <cstddef>
#include <cstdint>

namespace kestrane::test::loopback {

using Handle = std::intptr_t;
inline constexpr Handle none = -1;

// A TCP connection to 127.0.0.1:port with TCP_NODELAY; receive_buffer > 0 sets SO_RCVBUF first.
[[nodiscard]] Handle connect_to(std::uint16_t port, int receive_buffer);
void close(Handle socket);
// Bytes taken (blocking), or -1.
[[nodiscard]] long send_some(Handle socket, const char* data, std::size_t size);
// Bytes received, 0 at the end of the stream, or -1.
[[nodiscard]] long receive_some(Handle socket, char* data, std::size_t size);
// True when bytes or the end can be received within milliseconds.
[[nodiscard]] bool wait_readable(Handle socket, int milliseconds);
void shutdown_send(Handle socket);

}  // namespace kestrane::test::loopback
