#pragma once
// The loopback listener: the fixed ports the program tries in turn.
#include <cstdint>
#include <memory>
#include <span>

#include "http/server.hpp"

namespace kestrane::server {

inline constexpr std::uint16_t first_fixed_port = 47615;
inline constexpr std::uint16_t last_fixed_port = 47624;

// 127.0.0.1 on 47615..47624 in turn, then a port of the system's choice.
[[nodiscard]] std::shared_ptr<http::Server> bind_local_server();
// The same over a given candidate list (tests bind port 0 only).
[[nodiscard]] std::shared_ptr<http::Server> bind_local_server(std::span<const std::uint16_t> ports);

}  // namespace kestrane::server
