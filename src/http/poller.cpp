#include "http/poller.hpp"

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

// The kernel hands a descriptor's event from the thread that armed it to the one that takes it.
// ThreadSanitizer cannot see that hand-over; it is told, and arming goes past its epoll_ctl
// interceptor, which would count the arming thread's use of the descriptor after the hand-over.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define KESTRANE_HANDOFF_RELEASE(tag) __tsan_release(tag)
#define KESTRANE_HANDOFF_ACQUIRE(tag) __tsan_acquire(tag)
#else
#define KESTRANE_HANDOFF_RELEASE(tag) ((void)(tag))
#define KESTRANE_HANDOFF_ACQUIRE(tag) ((void)(tag))
#endif

namespace kestrane::http::detail {

namespace {

std::uint32_t one_shot(Interest interest) {
    return (interest == Interest::read ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT;
}

bool control(int epoll_fd, int operation, int fd, std::uint32_t events, void* tag) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    KESTRANE_HANDOFF_RELEASE(tag);
    return ::syscall(SYS_epoll_ctl, epoll_fd, operation, fd, &event) == 0;
}

}  // namespace

std::optional<Poller> Poller::create() {
    Descriptor fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    return Poller(std::move(fd));
}

bool Poller::add(int fd, Interest interest, void* tag) {
    return control(fd_.get(), EPOLL_CTL_ADD, fd, one_shot(interest), tag);
}

bool Poller::rearm(int fd, Interest interest, void* tag) {
    return control(fd_.get(), EPOLL_CTL_MOD, fd, one_shot(interest), tag);
}

bool Poller::add_persistent(int fd, void* tag) {
    return control(fd_.get(), EPOLL_CTL_ADD, fd, EPOLLIN, tag);
}

std::optional<ReadyEvent> Poller::wait() {
    if (kept_->count.load(std::memory_order_acquire) > 0) {
        std::lock_guard lock(kept_->mutex);
        if (!kept_->events.empty()) {
            const ReadyEvent event = kept_->events.back();
            kept_->events.pop_back();
            kept_->count.store(kept_->events.size(), std::memory_order_release);
            return event;
        }
    }
    // A wait refills the kept events only once they are all taken, so none waits behind
    // later ones for long.
    constexpr int batch = 16;
    epoll_event events[batch];
    const int ready = ::epoll_wait(fd_.get(), events, batch, -1);
    if (ready <= 0) return std::nullopt;
    const auto to_ready = [](const epoll_event& event) {
        KESTRANE_HANDOFF_ACQUIRE(event.data.ptr);
        return ReadyEvent{event.data.ptr, (event.events & (EPOLLERR | EPOLLHUP)) != 0};
    };
    if (ready > 1) {
        std::lock_guard lock(kept_->mutex);
        for (int i = ready - 1; i >= 1; --i) kept_->events.push_back(to_ready(events[i]));
        kept_->count.store(kept_->events.size(), std::memory_order_release);
    }
    return to_ready(events[0]);
}

}  // namespace kestrane::http::detail
