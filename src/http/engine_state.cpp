#include "http/engine_state.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "http/connection.hpp"

namespace kestrane::http::detail {

namespace {

// How long a worker may keep its lease lent while its handler runs before a waiting worker
// takes it. Long enough for a handler that sends a large answer while the client takes it
// (taking its loop then only spreads the work and the memory over more threads), short
// enough that a handler that blocks holds up the loop's other connections unnoticeably.
constexpr std::chrono::milliseconds lend_limit{20};

struct WorkerSlot {
    Core* core = nullptr;
    std::shared_ptr<Exchange> next;
    std::optional<std::size_t> lease;  // held or lent, of core->leases
    bool busy = false;                 // held, not lent
    // This thread, as the leases name their holders.
    std::uintptr_t holder() const { return reinterpret_cast<std::uintptr_t>(this); }
};
thread_local WorkerSlot worker_slot;

}  // namespace

Core::~Core() {
    // Nobody else holds this state, so every connection left is armed in the poller: this is
    // its next owner.
    std::vector<OwnedConnection> left;
    {
        std::lock_guard lock(registry_mutex);
        for (auto* connection : connections) left.emplace_back(connection);
        connections.clear();
    }
}

void Core::watch_deadline(Clock::time_point when) {
    auto due = ticks(when);
    if (due >= timer_due.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(timer_mutex);
    if (due >= timer_due.load(std::memory_order_relaxed)) return;
    timer_due.store(due, std::memory_order_relaxed);
    pollers.front().set_deadline(when);
}

void Core::deliver(std::shared_ptr<Exchange> exchange) {
    if (worker_slot.core == this && !worker_slot.next) {
        worker_slot.next = std::move(exchange);
        return;
    }
    {
        // Under the lock, so that stop() either sees it queued or it sees stop (a queued
        // exchange holds this state alive).
        std::lock_guard lock(ready_mutex);
        if (stopping.load(std::memory_order_acquire)) return;
        ready.push_back(std::move(exchange));
        ready_count.store(ready.size(), std::memory_order_release);
    }
    pollers.front().wake_one();
}

void enter_worker(Core& core) {
    if (worker_slot.core != &core) {
        // What this thread held of another engine is not touched: that one may be gone. A
        // lease it lent there is taken by another of its workers.
        worker_slot.lease.reset();
        worker_slot.busy = false;
        worker_slot.next.reset();
        const auto workers = core.workers.fetch_add(1, std::memory_order_relaxed) + 1;
        const auto loops = std::clamp<std::size_t>(workers / 4, 1, core.pollers.size());
        auto in_use = core.loops_in_use.load(std::memory_order_relaxed);
        while (in_use < loops && !core.loops_in_use.compare_exchange_weak(in_use, loops)) {
        }
    }
    worker_slot.core = &core;
}

std::shared_ptr<Exchange> take_pipelined(Core& core) {
    if (worker_slot.core != &core) return nullptr;
    return std::exchange(worker_slot.next, nullptr);
}

std::optional<std::size_t> hold_lease(Core& core) {
    auto& slot = worker_slot;
    if (slot.core != &core) return std::nullopt;
    if (slot.lease && slot.busy) return slot.lease;
    if (slot.lease && core.leases.take_back(*slot.lease, slot.holder())) {
        slot.busy = true;
        return slot.lease;
    }
    slot.lease = core.leases.acquire(slot.holder(), lend_limit, core.loops_in_use);
    slot.busy = slot.lease.has_value();
    return slot.lease;
}

void lend_lease() {
    auto& slot = worker_slot;
    if (!slot.core || !slot.lease || !slot.busy) return;
    slot.busy = false;
    slot.core->leases.lend(*slot.lease, slot.holder());
}

void leave_active_slot() {
    auto& slot = worker_slot;
    if (!slot.core || !slot.lease) return;
    slot.core->leases.release(*slot.lease, slot.holder());
    slot.lease.reset();
    slot.busy = false;
}

}  // namespace kestrane::http::detail
