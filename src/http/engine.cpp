#include "http/engine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "http/connection.hpp"
#include "http/peer_user.hpp"

namespace kestrane::http::detail {

namespace {

constexpr int accept_batch = 64;
// Out of descriptors: accepting pauses this long instead of spinning on the listener.
constexpr std::chrono::milliseconds accept_pause{50};

std::error_code last_error() {
    return {errno, std::system_category()};
}

class PollEngine final : public Engine {
  public:
    explicit PollEngine(std::shared_ptr<Core> core, std::uint16_t port)
        : core_(std::move(core)), port_(port) {}

    ~PollEngine() override {
        stop();
        // No thread waits in receive() any more: what is parked or condemned is freed here;
        // connections held by a Request are freed by their holder.
        std::vector<Connection*> left;
        {
            std::lock_guard lock(core_->registry_mutex);
            for (auto* connection : core_->connections) {
                if (connection->take_back()) left.push_back(connection);
            }
        }
        for (auto* connection : left) Connection::destroy(connection);
    }

    std::uint16_t port() const override { return port_; }

    std::shared_ptr<Exchange> receive() override {
        enter_worker(*core_);
        if (auto pipelined = take_pipelined(*core_)) {
            if (!core_->stopping.load(std::memory_order_acquire)) return pipelined;
            return nullptr;  // dropped: it closes its connection
        }
        for (;;) {
            if (core_->stopping.load(std::memory_order_acquire)) {
                leave_active_slot();
                return nullptr;
            }
            take_active_slot(*core_);
            if (core_->ready_count.load(std::memory_order_acquire) > 0) {
                if (auto exchange = take_ready()) return exchange;
            }
            auto event = core_->poller.wait();
            if (!event) continue;
            if (event->tag == &core_->stop_tag) continue;
            if (event->tag == &core_->listener_tag) {
                accept_waiting();
                continue;
            }
            if (event->tag == &core_->timer_tag) {
                sweep();
                continue;
            }
            if (event->tag == &core_->ready_tag) {
                std::uint64_t count = 0;
                (void)!::read(core_->ready_kick.get(), &count, sizeof count);
                (void)core_->poller.rearm(core_->ready_kick.get(), Interest::read,
                                          &core_->ready_tag);
                continue;
            }
            auto* connection = static_cast<Connection*>(event->tag);
            if (!Connection::claim(connection)) continue;
            if (auto exchange = Connection::serve(connection, event->hang_up)) return exchange;
        }
    }

    void stop() override {
        if (core_->stopping.exchange(true)) return;
        core_->active_slots.open_all();
        ::shutdown(core_->listener.get(), SHUT_RDWR);
        {
            std::lock_guard lock(core_->registry_mutex);
            for (auto* connection : core_->connections) connection->condemn();
        }
        std::deque<std::shared_ptr<Exchange>> dropped;
        {
            std::lock_guard lock(core_->ready_mutex);
            dropped.swap(core_->ready);
            core_->ready_count.store(0);
        }
        std::uint64_t one = 1;
        (void)!::write(core_->stop_signal.get(), &one, sizeof one);
    }

  private:
    std::shared_ptr<Exchange> take_ready() {
        std::lock_guard lock(core_->ready_mutex);
        if (core_->ready.empty()) return nullptr;
        auto exchange = std::move(core_->ready.front());
        core_->ready.pop_front();
        core_->ready_count.store(core_->ready.size(), std::memory_order_release);
        return exchange;
    }

    // The listener's event: accept everything waiting (up to a batch), then arm it again.
    void accept_waiting() {
        for (int i = 0; i < accept_batch; ++i) {
            int fd =
                ::accept4(core_->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Make room and look again shortly; the timer arms the listener again.
                    evict_idle(1);
                    auto resume = Clock::now() + accept_pause;
                    core_->accept_resume.store(resume.time_since_epoch().count());
                    core_->watch_deadline(resume);
                    return;
                }
                break;
            }
            admit(Descriptor(fd));
        }
        if (!core_->stopping.load()) {
            (void)core_->poller.rearm(core_->listener.get(), Interest::read, &core_->listener_tag);
        }
    }

    void admit(Descriptor socket) {
        switch (peer_user(socket.get())) {
            case PeerUser::other:
            case PeerUser::unknown:
                return;  // another user's program, or nobody's: closed at once, unanswered
            case PeerUser::not_permitted:
                report_unchecked_peers();
                break;
            case PeerUser::same:
                break;
        }
        int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        evict_idle(0);
        auto* connection = new Connection(core_, std::move(socket));
        Connection::start(connection);
    }

    void report_unchecked_peers() {
        std::lock_guard lock(core_->registry_mutex);
        if (core_->uid_check_reported) return;
        core_->uid_check_reported = true;
        std::fputs(
            "kestrane: the owner of a connecting program cannot be looked up here; connections "
            "are accepted without that check\n",
            stderr);
    }

    // Keeps the open connections below the cap (and extra below it): the ones that have waited
    // longest for a head without sending a byte of one are closed.
    void evict_idle(std::size_t extra) {
        std::lock_guard lock(core_->registry_mutex);
        const std::size_t cap = std::max<std::size_t>(core_->limits.max_connections, 1);
        std::size_t live = 0;
        std::vector<std::pair<Clock::rep, Connection*>> idle;
        for (auto* connection : core_->connections) {
            auto hold = connection->hold();
            if (hold == Hold::doomed) continue;
            ++live;
            auto since = connection->idle_since();
            if (hold == Hold::parked && since != no_deadline) idle.emplace_back(since, connection);
        }
        // Room for the one being admitted; when nothing is idle it is admitted all the same.
        std::size_t excess = live + 1 > cap ? live + 1 - cap : 0;
        excess = std::min(std::max(excess, extra), idle.size());
        if (excess == 0) return;
        std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(excess),
                          idle.end());
        for (std::size_t i = 0; i < excess; ++i) idle[i].second->condemn();
    }

    // The timer's event: condemn what is parked past its deadline, then set the timer for the
    // earliest deadline left.
    void sweep() {
        std::uint64_t expirations = 0;
        (void)!::read(core_->timer.get(), &expirations, sizeof expirations);
        {
            std::lock_guard lock(core_->timer_mutex);
            core_->timer_due.store(no_deadline);
        }
        const auto now = Clock::now().time_since_epoch().count();
        Clock::rep next = no_deadline;
        {
            std::lock_guard lock(core_->registry_mutex);
            for (auto* connection : core_->connections) {
                if (connection->hold() != Hold::parked) continue;
                auto due = connection->deadline();
                if (due <= now) {
                    connection->condemn();
                } else {
                    next = std::min(next, due);
                }
            }
        }
        auto resume = core_->accept_resume.load();
        if (resume != no_deadline) {
            if (resume <= now) {
                core_->accept_resume.store(no_deadline);
                if (!core_->stopping.load()) {
                    (void)core_->poller.rearm(core_->listener.get(), Interest::read,
                                              &core_->listener_tag);
                }
            } else {
                next = std::min(next, resume);
            }
        }
        if (next != no_deadline) core_->watch_deadline(Clock::time_point(Clock::duration(next)));
        (void)core_->poller.rearm(core_->timer.get(), Interest::read, &core_->timer_tag);
    }

    std::shared_ptr<Core> core_;
    std::uint16_t port_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Engine>, std::error_code> start_engine(std::string_view address,
                                                                     std::uint16_t port,
                                                                     const ServerLimits& limits) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    if (::inet_pton(AF_INET, std::string(address).c_str(), &endpoint.sin_addr) != 1) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    auto poller = Poller::create();
    if (!poller) return std::unexpected(last_error());
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::ptrdiff_t cores = 2;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cores = std::clamp<std::ptrdiff_t>(CPU_COUNT(&allowed), 2, 4096);
    }
    auto core = std::make_shared<Core>(limits, std::move(*poller), cores);

    core->listener = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!core->listener.valid()) return std::unexpected(last_error());
    // Lets a restart bind while old connections linger in TIME_WAIT; on this platform it never
    // lets two listeners share a port.
    int on = 1;
    ::setsockopt(core->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(core->listener.get(), reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) !=
            0 ||
        ::listen(core->listener.get(), SOMAXCONN) != 0) {
        return std::unexpected(last_error());
    }
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockname(core->listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) !=
        0) {
        return std::unexpected(last_error());
    }

    core->timer = Descriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    core->ready_kick = Descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    core->stop_signal = Descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!core->timer.valid() || !core->ready_kick.valid() || !core->stop_signal.valid()) {
        return std::unexpected(last_error());
    }
    if (!core->poller.add(core->listener.get(), Interest::read, &core->listener_tag) ||
        !core->poller.add(core->timer.get(), Interest::read, &core->timer_tag) ||
        !core->poller.add(core->ready_kick.get(), Interest::read, &core->ready_tag) ||
        !core->poller.add_persistent(core->stop_signal.get(), &core->stop_tag)) {
        return std::unexpected(last_error());
    }
    return std::make_unique<PollEngine>(std::move(core), ntohs(bound.sin_port));
}

}  // namespace kestrane::http::detail

namespace kestrane::http {

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kestrane::http
