#pragma once
// The count of free active slots of the engine's workers (see Core::active_slots).
//
// A mutex and a condition variable rather than std::counting_semaphore: the library's timed
// acquire spins, calling sched_yield and sleeping in growing steps until its deadline, and
// with a score of workers waiting for a slot that spinning takes the cores from the workers
// that hold one. Here a waiting worker sleeps in the kernel until a slot is freed or its time
// is up.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kestrane::http::detail {

class WorkerSlots {
  public:
    explicit WorkerSlots(std::ptrdiff_t count) : free_(count) {}

    // Takes a slot, waiting at most wait for one to be freed.
    bool try_acquire_for(std::chrono::steady_clock::duration wait) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait_for(lock, wait, [this] { return free_ > 0; })) return false;
        --free_;
        return true;
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::ptrdiff_t free_;  // under mutex_
};

}  // namespace kestrane::http::detail
