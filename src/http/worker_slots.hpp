#pragma once
// The free active slots of the engine's workers (see Core::active_slots), and the wait of the
// workers that find none.
//
// A worker without a slot waits until one is freed. One of the waiters at a time, the watcher,
// also looks every `look` at a progress count the slot holders advance as they finish requests:
// when it has not moved for a whole look (the holders are blocked in handlers, or there is
// nothing to do), the watcher goes on without a slot and the next waiter takes the watch. So
// under load the waiting workers sleep and only the watcher wakes, a few hundred times a second
// rather than each of a score of waiters; and a server whose holders are all blocked still
// takes events, one more worker per look.
//
// A mutex and a condition variable rather than std::counting_semaphore: the library's timed
// acquire spins, calling sched_yield and sleeping in growing steps until its deadline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kestrane::http::detail {

class WorkerSlots {
  public:
    explicit WorkerSlots(std::ptrdiff_t count) : free_(count) {}

    // Takes a slot (true), or gives up (false) as the watcher when progress did not move for
    // a whole look, or once open_all() was called.
    bool acquire(const std::atomic<std::uint64_t>& progress,
                 std::chrono::steady_clock::duration look) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (opened_) return false;
            if (free_ > 0) {
                --free_;
                return true;
            }
            if (watched_) {
                changed_.wait(lock, [this] { return opened_ || free_ > 0 || !watched_; });
                continue;
            }
            watched_ = true;
            bool stalled = false;
            while (!opened_ && free_ == 0) {
                const auto seen = progress.load(std::memory_order_relaxed);
                changed_.wait_for(lock, look, [this] { return opened_ || free_ > 0; });
                if (!opened_ && free_ == 0 && progress.load(std::memory_order_relaxed) == seen) {
                    stalled = true;
                    break;
                }
            }
            watched_ = false;
            // The next waiter watches (or, when a slot was freed, takes it or watches).
            changed_.notify_one();
            if (stalled) return false;
        }
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        changed_.notify_one();
    }

    // Every waiter goes on at once, and later ones do not wait (the engine stops).
    void open_all() {
        {
            std::lock_guard lock(mutex_);
            opened_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::ptrdiff_t free_;   // under mutex_
    bool watched_ = false;  // a waiter watches progress; under mutex_
    bool opened_ = false;   // under mutex_
};

}  // namespace kestrane::http::detail
