#include "http/engine_state.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "http/connection.hpp"

namespace kestrane::http::detail {

namespace {

// How long the holders of the active slots may finish nothing before a waiting worker takes
// events without a slot.
constexpr std::chrono::milliseconds slot_wait{2};

struct WorkerSlot {
    Core* core = nullptr;
    std::shared_ptr<Exchange> next;
    bool active = false;  // holds one of core->active_slots
    // The holders' progress when this worker last gave up waiting for a slot.
    std::optional<std::uint64_t> stalled_at;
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
    poller.set_deadline(when);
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
    poller.wake_one();
}

void enter_worker(Core& core) {
    if (worker_slot.core != &core) {
        leave_active_slot();
        worker_slot.stalled_at.reset();
        worker_slot.next.reset();
    }
    worker_slot.core = &core;
    if (worker_slot.active) core.finished_cycles.fetch_add(1, std::memory_order_relaxed);
}

void take_active_slot(Core& core) {
    if (worker_slot.core != &core || worker_slot.active) return;
    // A worker that went on without a slot keeps taking events for as long as the holders
    // finish nothing.
    const auto progress = core.finished_cycles.load(std::memory_order_relaxed);
    if (worker_slot.stalled_at == progress) return;
    worker_slot.active = core.active_slots.acquire(core.finished_cycles, slot_wait);
    if (worker_slot.active) {
        worker_slot.stalled_at.reset();
    } else {
        worker_slot.stalled_at = core.finished_cycles.load(std::memory_order_relaxed);
    }
}

void leave_active_slot() {
    if (!worker_slot.active || worker_slot.core == nullptr) return;
    worker_slot.active = false;
    worker_slot.core->active_slots.release();
}

std::shared_ptr<Exchange> take_pipelined(Core& core) {
    if (worker_slot.core != &core) return nullptr;
    return std::exchange(worker_slot.next, nullptr);
}

}  // namespace kestrane::http::detail
