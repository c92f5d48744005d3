#include "http/poller.hpp"

#include <sys/epoll.h>
#include <unistd.h>

namespace kestrane::http::detail {

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

std::uint32_t one_shot(Interest interest) {
    return (interest == Interest::read ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT;
}

}  // namespace

std::optional<Poller> Poller::create() {
    Descriptor fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!fd) return std::nullopt;
    return Poller(std::move(fd));
}

bool Poller::add(int fd, Interest interest, void* tag) {
    epoll_event event{};
    event.events = one_shot(interest);
    event.data.ptr = tag;
    return ::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool Poller::rearm(int fd, Interest interest, void* tag) {
    epoll_event event{};
    event.events = one_shot(interest);
    event.data.ptr = tag;
    return ::epoll_ctl(fd_.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

bool Poller::add_persistent(int fd, void* tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tag;
    return ::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

std::optional<ReadyEvent> Poller::wait() const {
    epoll_event event{};
    if (::epoll_wait(fd_.get(), &event, 1, -1) != 1) return std::nullopt;
    return ReadyEvent{event.data.ptr, (event.events & (EPOLLERR | EPOLLHUP)) != 0};
}

}  // namespace kestrane::http::detail
