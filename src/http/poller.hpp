#pragma once
// The wait the engine's workers share, and what a backend of it must do (poller_epoll.cpp on
// Linux; another system adds its own file, chosen by CMake, behind this same class):
//
// - arm(): takes a connection (its OwnedConnection) and watches its socket once for interest.
//   From then on the poller owns it: the caller touches it no more. When the socket is ready,
//   or closed, or cancel() was called for it, exactly one wait() gives the connection back, and
//   the socket is watched no more until it is armed again. A connection that cannot be armed is
//   given back at once from arm(). Connections still armed when the poller goes are freed by
//   the engine's state (engine_state.hpp), not by the poller, which never deletes one.
// - cancel(): for a connection that is armed (the caller guarantees that it is alive, under the
//   registry lock), makes its pending wait end soon: the connection comes back from wait() with
//   hang_up set. It also ends the socket's traffic, in both directions.
// - watch_listener(): watches the listening socket once; one wait() returns Kind::listener.
// - set_deadline(): one wait() returns Kind::deadline at or soon after that time. A later call
//   replaces the time. Sub-millisecond precision is not needed.
// - wake_one(): one wait(), now or later, returns Kind::woken (more wakes may merge into one).
// - wake_all(): from now on every wait() returns Kind::woken at once (the engine stops).
// - wait(): blocks until one of the above. Any number of threads wait at once; each event goes to
//   one of them. Kind::none when interrupted for no reason: the caller simply waits again.
//
// Every operation may be called from any thread.
#include <chrono>
#include <memory>
#include <optional>

#include "http/socket.hpp"

namespace kestrane::http::detail {

class Connection;  // connection.hpp

// Deletes a connection: it leaves the engine's registry first (connection.cpp).
struct ConnectionDeleter {
    void operator()(Connection* connection) const noexcept;
};
// The one owner of a connection. Whoever holds it alone may touch the connection; handing it
// to the poller (arm) is the only way to let another thread have it.
using OwnedConnection = std::unique_ptr<Connection, ConnectionDeleter>;

// The connection's socket, for the backend (connection.cpp).
[[nodiscard]] const Socket& socket_of(const Connection& connection);

struct PollEvent {
    enum class Kind { none, connection, listener, deadline, woken };
    Kind kind = Kind::none;
    OwnedConnection connection;  // given back, for Kind::connection
    bool hang_up = false;        // error, hang-up or cancel, besides or instead of readiness
};

class Poller {
  public:
    [[nodiscard]] static std::optional<Poller> create();
    Poller(Poller&&) noexcept;
    Poller& operator=(Poller&&) noexcept;
    ~Poller();

    // Empty when armed; else the connection, given back.
    [[nodiscard]] OwnedConnection arm(OwnedConnection connection, Interest interest);
    void cancel(const Connection& connection);
    [[nodiscard]] bool watch_listener(const Socket& listener);
    void set_deadline(std::chrono::steady_clock::time_point when);
    void wake_one();
    void wake_all();
    [[nodiscard]] PollEvent wait();

    struct Backend;

  private:
    explicit Poller(std::unique_ptr<Backend> backend);
    std::unique_ptr<Backend> backend_;
};

}  // namespace kestrane::http::detail
