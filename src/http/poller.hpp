#pragma once
// One event loop's wait, and what a backend of it must do (poller_epoll.cpp on Linux; another
// system adds its own file, chosen by CMake, behind this same class). The engine runs several
// pollers, one per core it may use; each connection lives in one of them (its home) for its
// whole life. At any moment at most one thread waits in a given poller and handles what it
// returns (the engine's lease on it, worker_slots.hpp), so a poller needs no lock for its own
// waiting state; every other operation may come from any thread.
//
// - arm(): takes a connection (its OwnedConnection) and watches its socket for interest. From
//   then on the poller owns it and the caller touches it no more. When the socket becomes ready
//   or closed, or cancel() is called for it, one wait() gives the connection back; until it is
//   armed again no other wait() does. Readiness that comes while a thread holds the connection
//   is not lost: the next arm() gives the connection straight back, marked ready, for the
//   caller to serve again. A connection that cannot be watched is given back not ready (the
//   caller frees it).
// - cancel(): for an armed connection (the caller guarantees that it is alive, under the
//   registry lock), makes its wait end soon: it comes back from wait() with hang_up set; its
//   traffic ends in both directions. False when it was not armed.
// - retire(): the connection is being freed (ConnectionDeleter): the poller stops watching its
//   socket, has it closed at once (close_socket) and deletes it (delete_connection) once no
//   wait() can return it any more; those still waiting for that when the poller goes are
//   deleted with it. (The engine retires what is still armed before its pollers go.)
// - watch_listener(): watches the listening socket once; one wait() returns Kind::listener.
// - set_deadline(): one wait() returns Kind::deadline at or soon after that time. A later call
//   replaces the time. Sub-millisecond precision is not needed.
// - wake_one(): the waiting thread, now or at its next wait(), returns Kind::woken.
// - wake_all(): from now on every wait() returns Kind::woken at once (the engine stops).
// - wait(): blocks until one of the above; Kind::none when interrupted for no reason.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "http/socket.hpp"

namespace kestrane::http::detail {

class Connection;  // connection.hpp
class Poller;

// Deletes a connection: it leaves the engine's registry, closes its socket and is retired from
// its poller (connection.cpp).
struct ConnectionDeleter {
    void operator()(Connection* connection) const noexcept;
};
// The one owner of a connection. Whoever holds it alone may touch the connection; handing it
// to its poller (arm) is the only way to let another thread have it.
using OwnedConnection = std::unique_ptr<Connection, ConnectionDeleter>;

// Who may touch a connection, as the poller and the engine's sweeper see it: parked (armed, the
// poller's), owned (a thread's), ready (a thread's, and readiness came meanwhile), doomed
// (cancelled while parked), retired (being deleted).
enum class Hold : int { parked, owned, ready, doomed, retired };

// The poller's part of every connection.
struct PollLink {
    std::atomic<Hold> hold{Hold::owned};
    Poller* home = nullptr;
    std::uint32_t watched = 0;  // the backend's own record of what it watches; owner only
};

// What the backend may do to a connection (connection.cpp).
[[nodiscard]] const Socket& socket_of(const Connection& connection);
[[nodiscard]] PollLink& link_of(Connection& connection);
void close_socket(Connection& connection);
void delete_connection(Connection* connection) noexcept;
// What every backend's cancel() begins with: a parked connection becomes doomed and its socket
// is shut down both ways. False when it was not parked.
[[nodiscard]] bool doom_parked(Connection& connection);

struct PollEvent {
    enum class Kind { none, connection, listener, deadline, woken };
    Kind kind = Kind::none;
    OwnedConnection connection;  // given back, for Kind::connection
    bool hang_up = false;        // error, hang-up or cancel, besides or instead of readiness
    bool cancelled = false;      // cancel() was called for it: its owner frees it
};

struct Armed {
    OwnedConnection back;  // empty when armed
    bool ready = false;    // back: serve it again (else it could not be watched)
};

class Poller {
  public:
    [[nodiscard]] static std::optional<Poller> create();
    Poller(Poller&&) noexcept;
    Poller& operator=(Poller&&) noexcept;
    ~Poller();

    [[nodiscard]] Armed arm(OwnedConnection connection, Interest interest);
    bool cancel(Connection& connection);
    void retire(Connection* connection) noexcept;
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
