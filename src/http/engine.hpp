#pragma once
// The engine under Server: the listening socket and the connections, served by the threads that
// call receive() (the workers) and by nobody else.
//
// Threads and what they own
// - Workers (the callers of receive()). The engine has one event loop (a poller) per core, and
//   each connection lives in one of them. A worker waits in a loop only while it holds that
//   loop's lease (worker_slots.hpp), so one thread at a time runs each loop: under load each
//   loop stays with one worker, which serves its connections one request at a time, lending
//   the loop while its handler runs; a handler that blocks has its loop taken over by another
//   worker. A loop's event goes to its lease holder, who owns what the event is about:
//   * the listener's event (first loop): it accepts what is waiting (checking each peer's user
//     and the cap on open connections), parks each new connection in the loops in turn, and
//     arms the listener again;
//   * a connection's event: it owns the connection and, in the connection's phase, reads and
//     parses the head (returned from receive() when complete; incomplete, parked again),
//     sends more of an answer the client was slow to take, or discards input before closing;
//   * the deadline's event (first loop): it sweeps the connections for deadlines that have
//     passed.
//   No thread is dedicated to I/O, and no request passes from one thread to another.
// - The holder of a Request (the worker that received it, or a relay thread it was handed to)
//   owns the connection while it reads the body and answers. respond() writes what the socket
//   takes at once; the rest is left parked for writability, and the connection's loop sends on
//   when the client takes more. The handler's thread never waits on a slow reader.
// - take_connection() and respond_streamed() keep the connection with the Request's holder,
//   whose writes block (the relay's own thread); when the writer goes the connection is handed
//   back: parked for its next head, or, when the next head is already buffered, parsed at once
//   and given to this thread's next receive() (a worker) or to the ready queue (other threads).
//
// Ownership is a type: every connection is held by exactly one OwnedConnection, and only its
// holder touches it. A worker gets it from the poller's event; an Exchange holds it while a
// handler answers; park hands it to its poller (Poller::arm), after which the parker has
// nothing left. The sweeper and stop() never own a parked connection: under the registry lock
// they condemn it (Poller::cancel ends its wait), and the worker that takes it back frees it.
// A freed connection is deleted by its loop once no event of the loop can name it.
// Whoever holds a connection outside receive() also holds the engine's state (Exchange::core),
// so no connection outlives the state, and the state frees what is still armed when it goes.
//
// Files: poller.hpp (the wait, and what a backend must do; poller_epoll.cpp), socket.hpp (the
// socket and its calls; socket_posix.cpp), engine_state.hpp (what the threads share),
// head_scan.hpp (the common head, read in one pass), request_parser.hpp (the general head and
// body parser), connection.cpp (one connection and its phases),
// engine.cpp (listener, accepting, the worker's wait, deadlines).
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "http/exchange.hpp"
#include "http/server.hpp"

namespace kestrane::http::detail {

class Engine {
  public:
    virtual ~Engine() = default;
    [[nodiscard]] virtual std::uint16_t port() const = 0;
    // Null once the engine has stopped.
    [[nodiscard]] virtual std::shared_ptr<Exchange> receive() = 0;
    virtual void stop() = 0;
};

[[nodiscard]] std::expected<std::unique_ptr<Engine>, std::error_code> start_engine(
    std::string_view address, std::uint16_t port, const ServerLimits& limits);

}  // namespace kestrane::http::detail
