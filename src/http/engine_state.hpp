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
#include <unordered_set>

#include "http/exchange.hpp"
#include "http/poller.hpp"
#include "http/server.hpp"
#include "http/socket.hpp"
#include "http/worker_slots.hpp"

namespace kestrane::http::detail {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::rep no_deadline = INT64_MAX;

struct Core : std::enable_shared_from_this<Core> {
    Core(const ServerLimits& server_limits, Poller server_poller, std::ptrdiff_t cores)
        : limits(server_limits), poller(std::move(server_poller)), active_slots(cores) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core();

    ServerLimits limits;

    // Every open connection, parked or owned. Freeing one takes it out under the lock, so a
    // pointer seen under the lock stays valid while it is held.
    std::mutex registry_mutex;
    std::unordered_set<Connection*> connections;
    bool uid_check_reported = false;  // under registry_mutex

    Poller poller;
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

    // Slots for the workers that take events, as many as the cores this process may run on:
    // a worker without one waits for one while the holders keep finishing requests, so that
    // under load the runnable workers stay near the core count and a worker is rarely
    // preempted while it owns a connection. When the holders finish nothing for a moment
    // (blocked in handlers, or idle), the others take events without a slot.
    WorkerSlots active_slots;
    std::atomic<std::uint64_t> finished_cycles{0};  // calls of receive() by slot holders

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
// Before a worker waits for an event: keeps its slot, or waits a little for one.
void take_active_slot(Core& core);
// Before a worker blocks on one client (a body, a taken connection): its slot goes to another.
void leave_active_slot();
[[nodiscard]] std::shared_ptr<Exchange> take_pipelined(Core& core);

}  // namespace kestrane::http::detail
