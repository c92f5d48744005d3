#pragma once
// One of at most a fixed number of places, counted in a shared atomic and held until its owner
// goes: the bound on how many of a kind of work (threads, helper processes) run at once.
#include <atomic>
#include <optional>
#include <utility>

namespace kestrane::base {

class CountedSeat {
  public:
    // A seat while fewer than limit are held; nothing once limit are.
    [[nodiscard]] static std::optional<CountedSeat> take(std::atomic<unsigned>& held,
                                                         unsigned limit) {
        unsigned running = held.load();
        do {
            if (running >= limit) return std::nullopt;
        } while (!held.compare_exchange_weak(running, running + 1));
        return CountedSeat(held);
    }
    CountedSeat(CountedSeat&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    CountedSeat& operator=(CountedSeat&&) = delete;
    ~CountedSeat() {
        if (held_ != nullptr) held_->fetch_sub(1);
    }

  private:
    explicit CountedSeat(std::atomic<unsigned>& held) : held_(&held) {}
    std::atomic<unsigned>* held_;
};

}  // namespace kestrane::base
