#pragma once
// The leases on the engine's pollers: a worker waits in a poller and serves what it returns
// only while it holds that poller's lease, so one thread at a time runs each event loop.
//
// A worker that returns a request from receive() lends its lease while the handler runs, and
// takes it back when it calls receive() again: under load each worker keeps its loop, as if
// the loop were its own. A lease lent for longer than `look` (the handler blocks) may be taken
// by a waiting worker, and the lender then looks for another. A worker about to block on one
// client frees its lease at once. Workers that find no lease wait; one of them at a time, the
// watcher, wakes every look while leases are being lent, so that under load only it wakes, and
// after a long quiet it sleeps until one is lent: an idle server wakes nobody.
//
// Only the first leases are in use while the engine has few workers: the rest would strand
// their loops when every worker without a lease is blocked.
//
// A mutex and a condition variable rather than std::counting_semaphore: the library's timed
// acquire spins, calling sched_yield and sleeping in growing steps until its deadline.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrane::http::detail {

class PollerLeases {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PollerLeases(std::size_t count)
        : count_(count), leases_(std::make_unique<Lease[]>(count)) {}

    [[nodiscard]] std::size_t size() const { return count_; }

    // The lease this thread lent, back (true), unless another worker took it meanwhile.
    bool take_back(std::size_t index, std::uintptr_t holder) {
        auto lent = holder | lent_bit;
        return leases_[index].state.compare_exchange_strong(lent, holder | busy_bit,
                                                            std::memory_order_acq_rel);
    }

    // The holder runs a handler: after look, another worker may take the lease.
    void lend(std::size_t index, std::uintptr_t holder) {
        auto& lease = leases_[index];
        // Only the holder lends: no read-modify-write is needed.
        lease.lends.store(lease.lends.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
        lease.state.store(holder | lent_bit, std::memory_order_seq_cst);
        if (untimed_watcher_.load(std::memory_order_seq_cst)) {
            std::lock_guard lock(mutex_);
            watch_.notify_one();
        }
    }

    // Frees the lease this thread holds (busy or lent), for any waiter.
    void release(std::size_t index, std::uintptr_t holder) {
        auto& state = leases_[index].state;
        auto held = state.load(std::memory_order_relaxed);
        if ((held & ~flag_bits) != holder) return;
        if (!state.compare_exchange_strong(held, 0, std::memory_order_acq_rel)) return;
        std::lock_guard lock(mutex_);
        changed_.notify_one();
        watch_.notify_one();
    }

    // A free lease of the first in_use ones, or one lent for longer than look; waits for one.
    // Empty once open_all() was called.
    std::optional<std::size_t> acquire(std::uintptr_t holder, Clock::duration look,
                                       const std::atomic<std::size_t>& in_use) {
        std::unique_lock lock(mutex_);
        bool watching = false;
        auto leave = [&] {
            if (watching) watched_ = false;
            if (!watched_) changed_.notify_one();  // the next waiter watches
        };
        for (;;) {
            if (opened_) {
                leave();
                return std::nullopt;
            }
            const auto limit = std::min(count_, in_use.load(std::memory_order_relaxed));
            // The watcher, once a look has passed since it last noted the lends, takes a lease
            // lent all that time (lent, and not lent again since).
            const auto now = Clock::now();
            const bool steal = watching && now - noted_at_ >= look;
            bool any_lent = false;
            if (auto taken = try_take(holder, limit, steal, any_lent)) {
                leave();
                return taken;
            }
            if (steal || (watching && noted_at_ == Clock::time_point{})) {
                for (std::size_t i = 0; i < limit; ++i) {
                    leases_[i].noted = leases_[i].lends.load(std::memory_order_relaxed);
                }
                noted_at_ = now;
            }
            if (!watching) {
                if (watched_) {
                    changed_.wait(lock);
                    continue;
                }
                watched_ = true;
                watching = true;
            }
            quiet_looks_ = any_lent ? 0 : quiet_looks_ + 1;
            if (quiet_looks_ < quiet_limit) {
                watch_.wait_for(lock, look);
                continue;
            }
            // Long quiet: sleep until a lease is lent or freed.
            untimed_watcher_.store(true, std::memory_order_seq_cst);
            bool lent_now = false;
            for (std::size_t i = 0; i < limit && !lent_now; ++i) {
                lent_now = (leases_[i].state.load(std::memory_order_seq_cst) & lent_bit) != 0;
            }
            if (!lent_now) watch_.wait(lock);
            untimed_watcher_.store(false, std::memory_order_relaxed);
            quiet_looks_ = 0;
        }
    }

    // Every waiter goes on at once, and later ones do not wait (the engine stops).
    void open_all() {
        {
            std::lock_guard lock(mutex_);
            opened_ = true;
        }
        changed_.notify_all();
        watch_.notify_all();
    }

  private:
    // A lease's state: 0 when free, else its holder with one of the bits below.
    static constexpr std::uintptr_t busy_bit = 1;
    static constexpr std::uintptr_t lent_bit = 2;
    static constexpr std::uintptr_t flag_bits = busy_bit | lent_bit;

    // One cache line each: every lease is written at every request by the worker on its own
    // core, and two leases on one line would bounce it between the cores.
    struct alignas(64) Lease {
        std::atomic<std::uintptr_t> state{0};
        std::atomic<std::uint64_t> lends{0};  // written by the holder only
        std::uint64_t noted = 0;              // lends at the watcher's last note; under mutex_
    };

    std::optional<std::size_t> try_take(std::uintptr_t holder, std::size_t limit, bool steal,
                                        bool& any_lent) {
        for (std::size_t i = 0; i < limit; ++i) {
            auto& lease = leases_[i];
            auto state = lease.state.load(std::memory_order_acquire);
            if (state == 0 && lease.state.compare_exchange_strong(state, holder | busy_bit,
                                                                  std::memory_order_acq_rel)) {
                return i;
            }
            if ((state & lent_bit) == 0) continue;
            any_lent = true;
            if (!steal || lease.lends.load(std::memory_order_relaxed) != lease.noted) continue;
            if (lease.state.compare_exchange_strong(state, holder | busy_bit,
                                                    std::memory_order_acq_rel)) {
                return i;
            }
        }
        return std::nullopt;
    }

    const std::size_t count_;
    std::unique_ptr<Lease[]> leases_;
    // Looks without a lent lease before the watcher sleeps until one is lent: a busy server
    // lends at every request and must not wake the watcher each time.
    static constexpr int quiet_limit = 100;

    std::mutex mutex_;
    std::condition_variable changed_;  // the waiters that do not watch
    std::condition_variable watch_;    // the watcher
    std::atomic<bool> untimed_watcher_{false};
    bool watched_ = false;          // a waiter watches the lent leases; under mutex_
    int quiet_looks_ = 0;           // under mutex_
    Clock::time_point noted_at_{};  // under mutex_
    bool opened_ = false;           // under mutex_
};

}  // namespace kestrane::http::detail
