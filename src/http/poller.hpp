#pragma once
// The readiness wait the engine's workers share: every descriptor is watched one-shot, so an
// event goes to exactly one waiting thread and the descriptor stays quiet until it is armed
// again. This is the only file that uses epoll; another system replaces it alone.
#include <cstdint>
#include <optional>
#include <utility>

namespace kestrane::http::detail {

// An owned descriptor, closed when it goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
    void reset();

  private:
    int fd_ = -1;
};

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

    // Blocks until one event is ready; empty when interrupted.
    [[nodiscard]] std::optional<ReadyEvent> wait() const;

  private:
    explicit Poller(Descriptor fd) : fd_(std::move(fd)) {}
    Descriptor fd_;
};

}  // namespace kestrane::http::detail
