#pragma once
// The worker pool that takes the listener's requests, and the threads of streaming routes (the
// relay's) beside it.
#include <memory>

#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

inline constexpr unsigned worker_count = 24;
// Own-thread requests running at once; more get their route's busy answer.
inline constexpr unsigned max_relay_threads = 64;

// Starts the workers; each runs run_worker until the server stops. Requests whose route streams
// on a thread of its own (the relay's) each get one, at most max_relay_threads.
[[nodiscard]] bool start_workers(std::shared_ptr<http::Server> server,
                                 std::shared_ptr<ServerContext> context,
                                 unsigned count = worker_count);

void run_worker(std::shared_ptr<http::Server> server, std::shared_ptr<ServerContext> context);

// Relay threads of the process running now.
[[nodiscard]] unsigned running_relay_threads();

}  // namespace kestrane::server
