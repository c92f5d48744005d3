#include "http/engine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/processors.hpp"
#include "http/connection.hpp"
#include "http/engine_state.hpp"
#include "http/peer_user.hpp"

namespace kestrane::http::detail {

namespace {

constexpr int accept_batch = 64;
// Out of descriptors: accepting pauses this long instead of spinning on the listener.
constexpr std::chrono::milliseconds accept_pause{50};
// One event loop per core, up to this many.
constexpr int max_loops = 64;

class PollEngine final : public Engine {
  public:
    explicit PollEngine(std::shared_ptr<Core> core, std::uint16_t port)
        : core_(std::move(core)), port_(port) {}

    // What is parked goes with the last reference to the state (~Core); connections held by a
    // Request are freed by their holder.
    ~PollEngine() override { stop(); }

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
            auto lease = hold_lease(*core_);
            if (!lease) continue;
            // A head this thread completed while accepting or sweeping.
            if (auto pipelined = take_pipelined(*core_)) return handed_out(std::move(pipelined));
            if (core_->ready_count.load(std::memory_order_acquire) > 0) {
                if (auto exchange = take_ready()) return handed_out(std::move(exchange));
            }
            auto event = core_->pollers[*lease].wait();
            switch (event.kind) {
                case PollEvent::Kind::none:
                case PollEvent::Kind::woken:
                    continue;
                case PollEvent::Kind::listener:
                    accept_waiting();
                    continue;
                case PollEvent::Kind::deadline:
                    sweep();
                    continue;
                case PollEvent::Kind::connection:
                    break;
            }
            if (event.cancelled) continue;  // freed with the event
            if (auto exchange = Connection::serve(std::move(event.connection), event.hang_up)) {
                return handed_out(std::move(exchange));
            }
        }
    }

    void stop() override {
        if (core_->stopping.exchange(true)) return;
        core_->leases.open_all();
        shutdown(core_->listener, Shutdown::both);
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
        for (auto& poller : core_->pollers) poller.wake_all();
    }

  private:
    // The handler runs on this thread: its event loop is lent meanwhile.
    static std::shared_ptr<Exchange> handed_out(std::shared_ptr<Exchange> exchange) {
        lend_lease();
        return exchange;
    }

    std::shared_ptr<Exchange> take_ready() {
        std::lock_guard lock(core_->ready_mutex);
        if (core_->ready.empty()) return nullptr;
        auto exchange = std::move(core_->ready.front());
        core_->ready.pop_front();
        // Stored under the mutex, so the count matches the queue whenever the lock is free.
        core_->ready_count.store(core_->ready.size(), std::memory_order_release);
        return exchange;
    }

    // The listener's event: accept everything waiting (up to a batch), then arm it again.
    void accept_waiting() {
        for (int i = 0; i < accept_batch; ++i) {
            auto accepted = accept_connection(core_->listener);
            if (accepted) {
                admit(std::move(*accepted));
                continue;
            }
            if (accepted.error() == AcceptFailure::skipped) continue;
            if (accepted.error() == AcceptFailure::out_of_descriptors) {
                // Make room and look again shortly; the sweeper arms the listener again.
                evict(accept_batch);
                auto resume = Clock::now() + accept_pause;
                core_->accept_resume.store(ticks(resume));
                core_->watch_deadline(resume);
                return;
            }
            break;
        }
        if (!core_->stopping.load()) (void)core_->pollers.front().watch_listener(core_->listener);
    }

    void admit(Socket socket) {
        switch (peer_user(socket)) {
            case PeerUser::other:
                return;  // another user's program: closed at once, unanswered
            case PeerUser::not_permitted:
                report_unchecked_peers();
                break;
            case PeerUser::same:
            case PeerUser::unknown:
                break;
        }
        set_no_delay(socket);
        evict(0);
        if (auto exchange = Connection::start(*core_, std::move(socket))) {
            core_->deliver(std::move(exchange));
        }
    }

    void report_unchecked_peers() {
        // Takes the registry mutex itself, so it must not be called with that lock held. The flag
        // limits the message to one per engine.
        std::lock_guard lock(core_->registry_mutex);
        if (core_->uid_check_reported) return;
        core_->uid_check_reported = true;
        std::fputs(
            "kestrane: the owner of a connecting program cannot be looked up here; connections "
            "are accepted without that check\n",
            stderr);
    }

    // Keeps the open connections below the cap (and extra below it). The ones that have waited
    // longest for a head without sending a byte of one are closed first, then the ones whose
    // head has been unfinished longest: a client cannot hold descriptors with heads it never
    // ends.
    void evict(std::size_t extra) {
        std::lock_guard lock(core_->registry_mutex);
        const std::size_t cap = std::max<std::size_t>(core_->limits.max_connections, 1);
        std::size_t live = 0;
        std::vector<std::pair<Clock::rep, Connection*>> idle;
        std::vector<std::pair<Clock::rep, Connection*>> unfinished;
        for (auto* connection : core_->connections) {
            auto hold = connection->hold();
            if (hold == Hold::doomed) continue;
            ++live;
            if (hold != Hold::parked) continue;
            if (auto since = connection->idle_since(); since != no_deadline) {
                idle.emplace_back(since, connection);
            } else if (auto begun = connection->head_since(); begun != no_deadline) {
                unfinished.emplace_back(begun, connection);
            }
        }
        // Room for the one being admitted; when nothing waits for a head it is admitted all
        // the same.
        std::size_t excess = live + 1 > cap ? live + 1 - cap : 0;
        excess = std::max(excess, extra);
        for (auto* waiting : {&idle, &unfinished}) {
            const auto count = std::min(excess, waiting->size());
            if (count == 0) continue;
            std::partial_sort(waiting->begin(),
                              waiting->begin() + static_cast<std::ptrdiff_t>(count),
                              waiting->end());
            for (std::size_t i = 0; i < count; ++i) (*waiting)[i].second->condemn();
            excess -= count;
        }
    }

    // The deadline's event: condemn what is parked past its deadline, then set the deadline for
    // the earliest one left.
    void sweep() {
        {
            std::lock_guard lock(core_->timer_mutex);
            core_->timer_due.store(no_deadline);
        }
        const auto now = ticks(Clock::now());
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
                if (!core_->stopping.load())
                    (void)core_->pollers.front().watch_listener(core_->listener);
            } else {
                next = std::min(next, resume);
            }
        }
        if (next != no_deadline) core_->watch_deadline(Clock::time_point(Clock::duration(next)));
    }

    std::shared_ptr<Core> core_;
    std::uint16_t port_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Engine>, std::error_code> start_engine(std::string_view address,
                                                                     std::uint16_t port,
                                                                     const ServerLimits& limits) {
    auto listener = listen_on(address, port);
    if (!listener) return std::unexpected(listener.error());
    auto bound = local_port(*listener);
    if (!bound) return std::unexpected(bound.error());
    const int cores =
        static_cast<int>(std::clamp<std::ptrdiff_t>(base::usable_processor_count(), 2, max_loops));
    std::vector<Poller> pollers;
    for (int i = 0; i < cores; ++i) {
        auto poller = Poller::create();
        if (!poller) return std::unexpected(std::error_code(errno, std::system_category()));
        pollers.push_back(std::move(*poller));
    }
    auto core = std::make_shared<Core>(limits, std::move(pollers));
    core->listener = std::move(*listener);
    if (!core->pollers.front().watch_listener(core->listener)) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return std::make_unique<PollEngine>(std::move(core), *bound);
}

}  // namespace kestrane::http::detail
