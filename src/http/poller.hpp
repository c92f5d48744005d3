#pragma once
// The readiness wait the engine's workers share: every descriptor is watched one-shot, so an
// event goes to exactly one waiting thread and the descriptor stays quiet until it is armed
// again. This is the only file that uses epoll; another system replaces it alone.
//
// Under load one wait takes several ready events at once; the ones its thread does not serve
// are kept here for the next waiter of any thread, which takes one without a system call. A
// kept event is owned by nobody until taken, just as one still in the kernel: its descriptor
// stays disarmed, and a thread busy elsewhere holds none of them. While events are kept and
// threads sleep in the kernel's wait, one of them is woken for them (a thread that took an
// event may block in its handler for long).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/file_descriptor.hpp"

namespace kestrane::http::detail {

using Descriptor = base::FileDescriptor;

enum class Interest { read, write };

struct ReadyEvent {
    void* tag = nullptr;
    bool hang_up = false;  // error or hang-up besides (or instead of) readiness
};

class Poller {
  public:
    [[nodiscard]] static std::optional<Poller> create();

    // Starts watching fd once for interest; tag comes back with its event.
    [[nodiscard]] bool add(int fd, Interest interest, void* tag);
    // Watches fd once more (after its event has been taken).
    [[nodiscard]] bool rearm(int fd, Interest interest, void* tag);
    // Watches fd for reading for as long as it is open, waking every waiter (the stop signal).
    [[nodiscard]] bool add_persistent(int fd, void* tag);

    // Takes one kept event, or blocks until one is ready; empty when interrupted.
    [[nodiscard]] std::optional<ReadyEvent> wait();

  private:
    struct Kept {
        std::mutex mutex;
        std::vector<ReadyEvent> events;  // under mutex
        std::atomic<std::size_t> count{0};
        std::atomic<int> sleepers{0};  // threads in the kernel's wait
        char kick_tag = 0;
    };

    Poller(Descriptor fd, Descriptor kick)
        : fd_(std::move(fd)), kick_(std::move(kick)), kept_(std::make_unique<Kept>()) {}
    std::optional<ReadyEvent> take_kept();
    void keep(std::span<const ReadyEvent> events);
    // Wakes one sleeping waiter when events are kept and nobody awake may come for them.
    void wake_for_kept();

    Descriptor fd_;
    Descriptor kick_;  // armed one-shot: wakes one sleeper for the kept events
    std::unique_ptr<Kept> kept_;
};

}  // namespace kestrane::http::detail
