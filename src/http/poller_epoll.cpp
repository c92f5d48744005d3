#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "base/file_descriptor.hpp"
#include "http/poller.hpp"

// A connection is first seen by a waiting thread through the kernel, after the thread that made
// it registered its socket. ThreadSanitizer cannot see that hand-over; it is told.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define KESTRANE_HANDOFF_RELEASE(tag) __tsan_release(tag)
#define KESTRANE_HANDOFF_ACQUIRE(tag) __tsan_acquire(tag)
#else
#define KESTRANE_HANDOFF_RELEASE(tag) ((void)(tag))
#define KESTRANE_HANDOFF_ACQUIRE(tag) ((void)(tag))
#endif

// Sockets are watched edge-triggered and stay registered while their connection lives, so
// parking a connection costs no system call; who may take a connection is settled by its
// PollLink::hold alone. The listener is watched one-shot.
//
// A wait takes many ready events at once and keeps them for the same poller's next waits (the
// next holder of its lease), which take one each without a system call. Only that one thread
// touches the kept events, so retired connections are deleted there, before a wait, once their
// events are gone from the kept ones and the kernel can report them no more.
namespace kestrane::http::detail {

using base::FileDescriptor;

namespace {

constexpr int batch = 64;
constexpr std::uint32_t edge_read = EPOLLIN | EPOLLET;

struct ReadyEvent {
    void* tag = nullptr;
    std::uint32_t events = 0;
};

void signal(const FileDescriptor& fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd.get(), &one, sizeof one);
}

void drain(const FileDescriptor& fd) {
    std::uint64_t count = 0;
    (void)!::read(fd.get(), &count, sizeof count);
}

int fd_of(const Socket& socket) {
    return static_cast<int>(socket.native());
}

}  // namespace

struct Poller::Backend {
    FileDescriptor epoll;
    FileDescriptor wake;          // edge-triggered: wake_one()
    FileDescriptor stop;          // level-triggered: wake_all()
    FileDescriptor timer;         // edge-triggered: set_deadline()
    bool listener_added = false;  // by the lease holder of the listener's poller

    // Tags of the events that are not connections.
    char wake_tag = 0;
    char stop_tag = 0;
    char timer_tag = 0;
    char listener_tag = 0;

    // The waiting thread's own.
    std::vector<ReadyEvent> kept;
    std::size_t next_kept = 0;

    std::mutex retired_mutex;
    std::vector<Connection*> retired;  // under retired_mutex
    std::atomic<std::size_t> retired_count{0};

    ~Backend() {
        for (auto* connection : retired) delete_connection(connection);
    }

    // Past ThreadSanitizer's epoll_ctl interceptor, which would count a use of the descriptor
    // by the arming thread after the connection has gone to another.
    bool control(int operation, int fd, std::uint32_t events, void* tag) const {
        epoll_event event{};
        event.events = events;
        event.data.ptr = tag;
        if (tag != nullptr) KESTRANE_HANDOFF_RELEASE(tag);
        return ::syscall(SYS_epoll_ctl, epoll.get(), operation, fd, &event) == 0;
    }

    void delete_retired();
    PollEvent event_of(const ReadyEvent& ready);
};

Poller::Poller(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Poller::Poller(Poller&&) noexcept = default;
Poller& Poller::operator=(Poller&&) noexcept = default;
Poller::~Poller() = default;

std::optional<Poller> Poller::create() {
    auto backend = std::make_unique<Backend>();
    auto& b = *backend;
    b.epoll = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    b.wake = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    b.stop = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    b.timer = FileDescriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!b.epoll.valid() || !b.wake.valid() || !b.stop.valid() || !b.timer.valid()) {
        return std::nullopt;
    }
    if (!b.control(EPOLL_CTL_ADD, b.wake.get(), EPOLLIN | EPOLLET, &b.wake_tag) ||
        !b.control(EPOLL_CTL_ADD, b.timer.get(), EPOLLIN | EPOLLET, &b.timer_tag) ||
        !b.control(EPOLL_CTL_ADD, b.stop.get(), EPOLLIN, &b.stop_tag)) {
        return std::nullopt;
    }
    b.kept.reserve(batch);
    return Poller(std::move(backend));
}

Armed Poller::arm(OwnedConnection connection, Interest interest) {
    Connection* raw = connection.get();
    auto& link = link_of(*raw);
    const int fd = fd_of(socket_of(*raw));
    const std::uint32_t want = interest == Interest::read ? edge_read : edge_read | EPOLLOUT;
    if (link.watched != want) {
        const int operation = link.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if (!backend_->control(operation, fd, want, raw)) return {std::move(connection), false};
        link.watched = want;
    }
    // The last touch: once parked, a waiter may take it (and its owner free it) at any time.
    (void)connection.release();
    auto held = Hold::owned;
    if (link.hold.compare_exchange_strong(held, Hold::parked, std::memory_order_seq_cst)) return {};
    // Readiness came while the caller held it (held is Hold::ready): it is the caller's again.
    link.hold.store(Hold::owned, std::memory_order_relaxed);
    return {OwnedConnection(raw), true};
}

bool Poller::cancel(Connection& connection) {
    // A socket shut down both ways reports a hang-up to its watcher at once.
    return doom_parked(connection);
}

void Poller::retire(Connection* connection) noexcept {
    auto& link = link_of(*connection);
    // Unwatched before it is closed: a copy of the descriptor in another process (a child
    // between fork and exec) would keep the kernel reporting it.
    if (link.watched != 0) {
        (void)backend_->control(EPOLL_CTL_DEL, fd_of(socket_of(*connection)), 0, nullptr);
    }
    close_socket(*connection);
    link.hold.store(Hold::retired, std::memory_order_release);
    {
        std::lock_guard lock(backend_->retired_mutex);
        backend_->retired.push_back(connection);
        backend_->retired_count.store(backend_->retired.size(), std::memory_order_release);
    }
}

bool Poller::watch_listener(const Socket& listener) {
    auto& b = *backend_;
    const std::uint32_t events = EPOLLIN | EPOLLONESHOT;
    if (b.listener_added) return b.control(EPOLL_CTL_MOD, fd_of(listener), events, &b.listener_tag);
    b.listener_added = b.control(EPOLL_CTL_ADD, fd_of(listener), events, &b.listener_tag);
    return b.listener_added;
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

void Poller::Backend::delete_retired() {
    std::vector<Connection*> gone;
    {
        std::lock_guard lock(retired_mutex);
        gone.swap(retired);
        retired_count.store(0, std::memory_order_relaxed);
    }
    // Their sockets are unwatched: only the kept events can still name them.
    auto first = kept.begin() + static_cast<std::ptrdiff_t>(next_kept);
    kept.erase(std::remove_if(first, kept.end(),
                              [&](const ReadyEvent& event) {
                                  return std::find(gone.begin(), gone.end(), event.tag) !=
                                         gone.end();
                              }),
               kept.end());
    for (auto* connection : gone) delete_connection(connection);
}

PollEvent Poller::Backend::event_of(const ReadyEvent& ready) {
    PollEvent event;
    if (ready.tag == &stop_tag) {
        event.kind = PollEvent::Kind::woken;
        return event;
    }
    if (ready.tag == &wake_tag) {
        drain(wake);
        event.kind = PollEvent::Kind::woken;
        return event;
    }
    if (ready.tag == &timer_tag) {
        drain(timer);
        event.kind = PollEvent::Kind::deadline;
        return event;
    }
    if (ready.tag == &listener_tag) {
        event.kind = PollEvent::Kind::listener;
        return event;
    }
    auto* connection = static_cast<Connection*>(ready.tag);
    auto& hold = link_of(*connection).hold;
    auto seen = hold.load(std::memory_order_acquire);
    for (;;) {
        switch (seen) {
            case Hold::parked:
            case Hold::doomed:
                if (!hold.compare_exchange_weak(seen, Hold::owned, std::memory_order_acq_rel)) {
                    continue;
                }
                event.kind = PollEvent::Kind::connection;
                event.connection = OwnedConnection(connection);
                event.cancelled = seen == Hold::doomed;
                event.hang_up = event.cancelled || (ready.events & (EPOLLERR | EPOLLHUP)) != 0;
                return event;
            case Hold::owned:
                // Its owner looks again before it parks.
                if (!hold.compare_exchange_weak(seen, Hold::ready, std::memory_order_acq_rel)) {
                    continue;
                }
                return event;
            case Hold::ready:
            case Hold::retired:
                return event;
        }
    }
}

PollEvent Poller::wait() {
    auto& b = *backend_;
    for (;;) {
        if (b.retired_count.load(std::memory_order_acquire) > 0) b.delete_retired();
        while (b.next_kept < b.kept.size()) {
            auto event = b.event_of(b.kept[b.next_kept++]);
            if (event.kind != PollEvent::Kind::none) return event;
        }
        b.kept.clear();
        b.next_kept = 0;
        epoll_event events[batch];
        int ready = ::epoll_wait(b.epoll.get(), events, batch, -1);
        if (ready <= 0) return {};
        for (int i = 0; i < ready; ++i) {
            KESTRANE_HANDOFF_ACQUIRE(events[i].data.ptr);
            b.kept.push_back({events[i].data.ptr, events[i].events});
        }
    }
}

}  // namespace kestrane::http::detail
