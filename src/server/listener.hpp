#pragma once
// The loopback listener and the worker pool.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

inline constexpr std::uint16_t first_fixed_port = 47615;
inline constexpr std::uint16_t last_fixed_port = 47624;
inline constexpr unsigned worker_count = 24;
// Relay requests running at once; more are answered 503 "busy".
inline constexpr unsigned max_relay_threads = 64;

// 127.0.0.1 on 47615..47624 in turn, then a port of the system's choice.
[[nodiscard]] std::shared_ptr<http::Server> bind_local_server();
// The same over a given candidate list (tests bind port 0 only).
[[nodiscard]] std::shared_ptr<http::Server> bind_local_server(std::span<const std::uint16_t> ports);

// Starts the workers; each runs run_worker until the server stops. Relay requests (decoded
// path starting "/__desktop/llm/") each get a thread of their own, at most max_relay_threads.
[[nodiscard]] bool start_workers(std::shared_ptr<http::Server> server,
                                 std::shared_ptr<ServerContext> context,
                                 unsigned count = worker_count);

void run_worker(std::shared_ptr<http::Server> server, std::shared_ptr<ServerContext> context);

// Relay threads of the process running now.
[[nodiscard]] unsigned running_relay_threads();

}  // namespace kestrane::server
