#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/file_descriptor.hpp"
#include "http/poller.hpp"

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

// Every descriptor is watched one-shot, so an event goes to exactly one waiting thread and the
// descriptor stays quiet until it is armed again.
//
// Under load one wait takes several ready events at once; the ones its thread does not serve
// are kept here for the next waiter of any thread, which takes one without a system call. A
// kept event is owned by the poller until taken, just as one still in the kernel. While events
// are kept and threads sleep in the kernel's wait, one of them is woken for them (a thread that
// took an event may block in its handler for long).
namespace kestrane::http::detail {

using base::FileDescriptor;

struct ReadyEvent {
    void* tag = nullptr;
    bool hang_up = false;
};

struct Poller::Backend {
    FileDescriptor epoll;
    FileDescriptor kick;   // armed one-shot: wakes one sleeper for the kept events
    FileDescriptor wake;   // armed one-shot: wake_one()
    FileDescriptor stop;   // level-triggered: wake_all()
    FileDescriptor timer;  // armed one-shot: set_deadline()

    // Tags of the events that are not connections.
    char kick_tag = 0;
    char wake_tag = 0;
    char stop_tag = 0;
    char timer_tag = 0;
    char listener_tag = 0;

    std::mutex kept_mutex;
    std::vector<ReadyEvent> kept;  // under kept_mutex
    std::atomic<std::size_t> kept_count{0};
    std::atomic<int> sleepers{0};  // threads in the kernel's wait

    bool control(int operation, int fd, std::uint32_t events, void* tag) const {
        epoll_event event{};
        event.events = events;
        event.data.ptr = tag;
        KESTRANE_HANDOFF_RELEASE(tag);
        return ::syscall(SYS_epoll_ctl, epoll.get(), operation, fd, &event) == 0;
    }
    // Watches fd once more, or for the first time.
    bool arm_once(int fd, std::uint32_t events, void* tag) const {
        events |= EPOLLONESHOT;
        if (control(EPOLL_CTL_MOD, fd, events, tag)) return true;
        return errno == ENOENT && control(EPOLL_CTL_ADD, fd, events, tag);
    }
    void drain(const FileDescriptor& fd) const {
        std::uint64_t count = 0;
        (void)!::read(fd.get(), &count, sizeof count);
    }

    std::optional<ReadyEvent> take_kept();
    void keep(std::span<const ReadyEvent> events);
    void wake_for_kept();
    PollEvent event_of(const ReadyEvent& ready);
};

namespace {

void signal(const FileDescriptor& fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd.get(), &one, sizeof one);
}

}  // namespace

Poller::Poller(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Poller::Poller(Poller&&) noexcept = default;
Poller& Poller::operator=(Poller&&) noexcept = default;
Poller::~Poller() = default;

std::optional<Poller> Poller::create() {
    auto backend = std::make_unique<Backend>();
    backend->epoll = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    backend->kick = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    backend->wake = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    backend->stop = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    backend->timer = FileDescriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!backend->epoll.valid() || !backend->kick.valid() || !backend->wake.valid() ||
        !backend->stop.valid() || !backend->timer.valid()) {
        return std::nullopt;
    }
    auto& b = *backend;
    if (!b.arm_once(b.kick.get(), EPOLLIN, &b.kick_tag) ||
        !b.arm_once(b.wake.get(), EPOLLIN, &b.wake_tag) ||
        !b.arm_once(b.timer.get(), EPOLLIN, &b.timer_tag) ||
        !b.control(EPOLL_CTL_ADD, b.stop.get(), EPOLLIN, &b.stop_tag)) {
        return std::nullopt;
    }
    return Poller(std::move(backend));
}

OwnedConnection Poller::arm(OwnedConnection connection, Interest interest) {
    const int fd = static_cast<int>(socket_of(*connection).native());
    void* tag = connection.get();
    const std::uint32_t events = interest == Interest::read ? EPOLLIN : EPOLLOUT;
    // Released first: once armed, another thread may own (or have freed) the connection.
    auto* released = connection.release();
    if (backend_->arm_once(fd, events, tag)) return nullptr;
    return OwnedConnection(released);
}

void Poller::cancel(const Connection& connection) {
    // A socket shut down both ways reports a hang-up to its watcher at once.
    shutdown(socket_of(connection), Shutdown::both);
}

bool Poller::watch_listener(const Socket& listener) {
    return backend_->arm_once(static_cast<int>(listener.native()), EPOLLIN,
                              &backend_->listener_tag);
}

void Poller::set_deadline(std::chrono::steady_clock::time_point when) {
    auto since = when.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    itimerspec spec{};
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    // A time already past would disarm the timer: fire at once instead.
    if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value.tv_nsec = 1;
    ::timerfd_settime(backend_->timer.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void Poller::wake_one() {
    signal(backend_->wake);
}

void Poller::wake_all() {
    signal(backend_->stop);
}

PollEvent Poller::Backend::event_of(const ReadyEvent& ready) {
    PollEvent event;
    if (ready.tag == &stop_tag) {
        event.kind = PollEvent::Kind::woken;
    } else if (ready.tag == &wake_tag) {
        drain(wake);
        (void)arm_once(wake.get(), EPOLLIN, &wake_tag);
        event.kind = PollEvent::Kind::woken;
    } else if (ready.tag == &timer_tag) {
        drain(timer);
        (void)arm_once(timer.get(), EPOLLIN, &timer_tag);
        event.kind = PollEvent::Kind::deadline;
    } else if (ready.tag == &listener_tag) {
        event.kind = PollEvent::Kind::listener;
    } else {
        event.kind = PollEvent::Kind::connection;
        event.connection = OwnedConnection(static_cast<Connection*>(ready.tag));
        event.hang_up = ready.hang_up;
    }
    return event;
}

PollEvent Poller::wait() {
    auto& b = *backend_;
    constexpr int batch = 16;
    epoll_event events[batch];
    for (;;) {
        if (auto event = b.take_kept()) return b.event_of(*event);
        // Announced before the last look, so that a thread keeping events either sees this one
        // asleep and kicks, or this one sees the kept events.
        b.sleepers.fetch_add(1);
        if (b.kept_count.load() > 0) {
            b.sleepers.fetch_sub(1);
            continue;
        }
        // A wait refills the kept events only once they are all taken, so none waits behind
        // later ones for long.
        int ready = ::epoll_wait(b.epoll.get(), events, batch, -1);
        b.sleepers.fetch_sub(1);
        if (ready <= 0) return {};
        ReadyEvent taken[batch];
        int count = 0;
        bool kicked = false;
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr == &b.kick_tag) {
                kicked = true;
                b.drain(b.kick);
                (void)b.arm_once(b.kick.get(), EPOLLIN, &b.kick_tag);
                continue;
            }
            KESTRANE_HANDOFF_ACQUIRE(events[i].data.ptr);
            taken[count++] = {events[i].data.ptr, (events[i].events & (EPOLLERR | EPOLLHUP)) != 0};
        }
        if (count == 0) continue;
        // A kick that came with an event of its own is passed on: this thread serves its own
        // event, and a sleeper must still come for the kept ones.
        if (kicked) b.wake_for_kept();
        if (count > 1) {
            b.keep(std::span<const ReadyEvent>(taken + 1, static_cast<std::size_t>(count - 1)));
        }
        return b.event_of(taken[0]);
    }
}

std::optional<ReadyEvent> Poller::Backend::take_kept() {
    if (kept_count.load() == 0) return std::nullopt;
    ReadyEvent event;
    {
        std::lock_guard lock(kept_mutex);
        if (kept.empty()) return std::nullopt;
        event = kept.back();
        kept.pop_back();
        kept_count.store(kept.size());
    }
    // This thread may go on to block in a handler: a sleeping waiter takes the rest.
    wake_for_kept();
    return event;
}

void Poller::Backend::keep(std::span<const ReadyEvent> events) {
    {
        std::lock_guard lock(kept_mutex);
        for (auto it = events.rbegin(); it != events.rend(); ++it) kept.push_back(*it);
        kept_count.store(kept.size());
    }
    wake_for_kept();
}

void Poller::Backend::wake_for_kept() {
    if (kept_count.load() == 0 || sleepers.load() == 0) return;
    signal(kick);
}

}  // namespace kestrane::http::detail
