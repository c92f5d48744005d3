#include "http/poller.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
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

ReadyEvent ready_event(const epoll_event& event) {
    return ReadyEvent{event.data.ptr, (event.events & (EPOLLERR | EPOLLHUP)) != 0};
}

}  // namespace

std::optional<Poller> Poller::create() {
    Descriptor fd(::epoll_create1(EPOLL_CLOEXEC));
    Descriptor kick(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fd.valid() || !kick.valid()) return std::nullopt;
    Poller poller(std::move(fd), std::move(kick));
    if (!control(poller.fd_.get(), EPOLL_CTL_ADD, poller.kick_.get(), one_shot(Interest::read),
                 &poller.kept_->kick_tag)) {
        return std::nullopt;
    }
    return poller;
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
    constexpr int batch = 16;
    epoll_event events[batch];
    for (;;) {
        if (auto event = take_kept()) return event;
        // Announced before the last look, so that a thread keeping events either sees this one
        // asleep and kicks, or this one sees the kept events.
        kept_->sleepers.fetch_add(1);
        if (kept_->count.load() > 0) {
            kept_->sleepers.fetch_sub(1);
            continue;
        }
        // A wait refills the kept events only once they are all taken, so none waits behind
        // later ones for long.
        int ready = ::epoll_wait(fd_.get(), events, batch, -1);
        kept_->sleepers.fetch_sub(1);
        if (ready <= 0) return std::nullopt;
        ReadyEvent taken[batch];
        int count = 0;
        bool kicked = false;
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr == &kept_->kick_tag) {
                kicked = true;
                std::uint64_t kicks = 0;
                (void)!::read(kick_.get(), &kicks, sizeof kicks);
                (void)control(fd_.get(), EPOLL_CTL_MOD, kick_.get(), one_shot(Interest::read),
                              &kept_->kick_tag);
                continue;
            }
            KESTRANE_HANDOFF_ACQUIRE(events[i].data.ptr);
            taken[count++] = ready_event(events[i]);
        }
        if (count == 0) continue;
        // A kick that came with an event of its own is passed on: this thread serves its own
        // event, and a sleeper must still come for the kept ones.
        if (kicked) wake_for_kept();
        if (count > 1)
            keep(std::span<const ReadyEvent>(taken + 1, static_cast<std::size_t>(count - 1)));
        return taken[0];
    }
}

std::optional<ReadyEvent> Poller::take_kept() {
    if (kept_->count.load() == 0) return std::nullopt;
    ReadyEvent event;
    {
        std::lock_guard lock(kept_->mutex);
        if (kept_->events.empty()) return std::nullopt;
        event = kept_->events.back();
        kept_->events.pop_back();
        kept_->count.store(kept_->events.size());
    }
    // This thread may go on to block in a handler: a sleeping waiter takes the rest.
    wake_for_kept();
    return event;
}

void Poller::keep(std::span<const ReadyEvent> events) {
    {
        std::lock_guard lock(kept_->mutex);
        for (auto it = events.rbegin(); it != events.rend(); ++it) kept_->events.push_back(*it);
        kept_->count.store(kept_->events.size());
    }
    wake_for_kept();
}

void Poller::wake_for_kept() {
    if (kept_->count.load() == 0 || kept_->sleepers.load() == 0) return;
    const std::uint64_t one = 1;
    (void)!::write(kick_.get(), &one, sizeof one);
}

}  // namespace kestrane::http::detail
