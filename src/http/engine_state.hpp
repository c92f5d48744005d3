#pragma once
// The state the engine's threads share (Core): limits, the poller, the listener, the registry of
// open connections, the ready queue and the workers' active slots. Who owns a connection when is
// described in engine.hpp.
//
// Lifetime: a thread that owns a connection outside receive() holds a reference to its Core (an
// Exchange does), so the Core outlives every connection a thread owns. A connection armed in the
// poller holds none; what is still registered when the last reference goes is, therefore, armed
// (or kept) in the poller, owned by nobody else, and freed by ~Core.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "http/exchange.hpp"
#include "http/poller.hpp"
#include "http/server.hpp"
#include "http/socket.hpp"
#include "http/worker_slots.hpp"

namespace kestrane::http::detail {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::rep no_deadline = INT64_MAX;

struct Core : std::enable_shared_from_this<Core> {
    Core(const ServerLimits& server_limits, std::vector<Poller> server_pollers)
        : limits(server_limits), pollers(std::move(server_pollers)), leases(pollers.size()) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core();

    ServerLimits limits;

    // Every open connection, parked or owned. Freeing one takes it out under the lock, so a
    // pointer seen under the lock stays valid while it is held.
    std::mutex registry_mutex;
    std::unordered_set<Connection*> connections;
    bool uid_check_reported = false;  // under registry_mutex

    // One event loop per core this process may run on; a connection stays in one (its home).
    // The first also watches the listener and the deadline, and takes the ready queue's wakes.
    std::vector<Poller> pollers;
    PollerLeases leases;
    // The loops in use: one per four workers seen (so that workers blocked in handlers leave
    // others to take their loops), at least one, at most one per core. New connections go to
    // them in turn.
    std::atomic<std::size_t> workers{0};
    std::atomic<std::size_t> loops_in_use{1};
    std::atomic<std::size_t> next_home{0};
    Socket listener;
    std::atomic<bool> stopping{false};

    // Heads completed from buffered bytes by a thread that is not about to call receive()
    // (a relay thread handing its connection back); the next receive() takes them.
    std::mutex ready_mutex;
    std::deque<std::shared_ptr<Exchange>> ready;  // under ready_mutex
    std::atomic<std::size_t> ready_count{0};

    std::mutex timer_mutex;
    std::atomic<Clock::rep> timer_due{no_deadline};
    // Set when accepting failed for want of descriptors: the listener is armed again at this time.
    std::atomic<Clock::rep> accept_resume{no_deadline};

    // Makes the poller's deadline come no later than when.
    void watch_deadline(Clock::time_point when);
    // A head completed outside receive(): to this thread's next receive() when it is one of
    // this server's workers, else to the ready queue (dropped once the engine stops).
    void deliver(std::shared_ptr<Exchange> exchange);
};

[[nodiscard]] inline Clock::rep ticks(Clock::time_point when) {
    return when.time_since_epoch().count();
}

// receive() marks its thread as a worker of core and takes the head that the thread's last
// answer left parsed (pipelining), if any.
void enter_worker(Core& core);
[[nodiscard]] std::shared_ptr<Exchange> take_pipelined(Core& core);
// The poller this worker may wait in: the lease it holds, the one it lent if nobody took it,
// or another (waiting for one). Empty once the engine stops.
[[nodiscard]] std::optional<std::size_t> hold_lease(Core& core);
// The worker returns a request: its lease is lent while the handler runs.
void lend_lease();
// Before a thread blocks on one client (a body, a taken connection): its lease goes to another.
void leave_active_slot();

}  // namespace kestrane::http::detail
