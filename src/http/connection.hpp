#pragma once
// One client connection and the state the engine's workers share (Core). Ownership of a
// connection is described in engine.hpp; the short form: a parked connection is owned by no
// thread and is armed in the poller; the one thread that takes its event owns it until it parks
// it again, hands it to a Request, or closes it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/exchange.hpp"
#include "http/poller.hpp"
#include "http/request_parser.hpp"
#include "http/server.hpp"
#include "http/worker_slots.hpp"

namespace kestrane::http::detail {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::rep no_deadline = INT64_MAX;

class Connection;

struct Core {
    Core(const ServerLimits& server_limits, Poller server_poller, std::ptrdiff_t cores)
        : limits(server_limits), poller(std::move(server_poller)), active_slots(cores) {}

    ServerLimits limits;
    Poller poller;
    Descriptor listener;
    Descriptor timer;       // fires at the earliest deadline of a parked connection
    Descriptor ready_kick;  // an exchange waits in ready
    Descriptor stop_signal;
    std::atomic<bool> stopping{false};

    // Tags of the poller's events that are not connections.
    char listener_tag = 0;
    char timer_tag = 0;
    char ready_tag = 0;
    char stop_tag = 0;

    // Every open connection, parked or owned.
    std::mutex registry_mutex;
    std::unordered_set<Connection*> connections;

    // Heads completed from buffered bytes by a thread that is not about to call receive()
    // (a relay thread handing its connection back); the next receive() takes them.
    std::mutex ready_mutex;
    std::deque<std::shared_ptr<Exchange>> ready;
    std::atomic<std::size_t> ready_count{0};

    std::mutex timer_mutex;
    std::atomic<Clock::rep> timer_due{no_deadline};
    // Set when accepting failed for want of descriptors: the listener is armed again at this time.
    std::atomic<Clock::rep> accept_resume{no_deadline};

    bool uid_check_reported = false;  // under registry_mutex

    // Slots for the workers that take events, as many as the cores this process may run on:
    // a worker without one waits for one while the holders keep finishing requests, so that
    // under load the runnable workers stay near the core count and a worker is rarely
    // preempted while it owns a connection. When the holders finish nothing for a moment
    // (blocked in handlers, or idle), the others take events without a slot.
    WorkerSlots active_slots;
    std::atomic<std::uint64_t> finished_cycles{0};  // calls of receive() by slot holders

    // Makes the timer fire no later than when.
    void watch_deadline(Clock::time_point when);
    // A head completed outside receive(): to this thread's next receive() when it is one of
    // this server's workers, else to the ready queue.
    void deliver(std::shared_ptr<Exchange> exchange);
};

// receive() marks its thread as a worker of core and takes the head that the thread's last
// answer left parsed (pipelining), if any.
void enter_worker(Core& core);
// Before a worker waits for an event: keeps its slot, or waits a little for one.
void take_active_slot(Core& core);
// Before a worker blocks on one client (a body, a taken connection): its slot goes to another.
void leave_active_slot();
[[nodiscard]] std::shared_ptr<Exchange> take_pipelined(Core& core);

// Hand-over state between the poller and the threads; see engine.hpp.
enum class Hold : int { parked, owned, doomed };

class Connection {
  public:
    Connection(std::shared_ptr<Core> core, Descriptor socket);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Registers the connection (owned by the caller) and parks it waiting for its first head.
    static void start(Connection* connection);
    // The thread that took this connection's event owns it from here; false when it was
    // condemned meanwhile (it is closed then).
    [[nodiscard]] static bool claim(Connection* connection);
    // Serves the event the owner took: reads a head, sends more of an answer, or discards.
    // Returns a request when a head is complete; the connection may be gone after the call.
    [[nodiscard]] static std::shared_ptr<Exchange> serve(Connection* connection, bool hang_up);
    // Closes and frees a connection the caller owns.
    static void destroy(Connection* connection);

    // Under the registry lock, by the sweeper or stop(): a parked connection is condemned: its
    // socket is shut down, which wakes its watcher, who then frees it.
    bool condemn();
    // A parked or condemned connection that is not armed (or whose watcher is gone) goes back
    // to the caller, who then frees it; false when another thread got it first.
    bool take_back();
    [[nodiscard]] Hold hold() const { return hold_.load(std::memory_order_acquire); }
    [[nodiscard]] Clock::rep deadline() const { return deadline_.load(std::memory_order_relaxed); }
    // Since when it waits for a head without having any byte of one; no_deadline if it does not.
    [[nodiscard]] Clock::rep idle_since() const {
        return idle_since_.load(std::memory_order_relaxed);
    }

    // --- the owner's operations for the exchange it holds ---
    std::expected<std::string, BodyError> read_body(Exchange& exchange, std::size_t limit);
    void respond(Exchange& exchange, unsigned status, const HeaderList& headers, std::string body,
                 std::optional<BodySource> source);
    bool write_raw(Exchange& exchange, const std::string_view* parts, int count);
    void release_taken(Exchange& exchange);

  private:
    enum class Phase { head, write, linger };
    enum class Next { next_request, linger, close };
    enum class Flush { done, blocked, failed };

    std::shared_ptr<Exchange> read_head();
    std::shared_ptr<Exchange> wait_for_head();
    std::shared_ptr<Exchange> parse_buffered(bool& need_more);
    std::shared_ptr<Exchange> make_exchange();
    std::shared_ptr<Exchange> start_write(Next after);
    std::shared_ptr<Exchange> continue_write();
    std::shared_ptr<Exchange> finish(Next next);
    std::shared_ptr<Exchange> answer_error(unsigned status);
    std::shared_ptr<Exchange> discard();
    Flush flush(bool& progressed);
    void reset_parser();
    void park(Interest interest, Clock::time_point deadline);
    bool send_blocking(const std::string_view* parts, int count);
    bool receive_some(Clock::time_point deadline);
    [[nodiscard]] bool reusable(const Exchange& exchange) const;
    [[nodiscard]] int fd() const { return socket_.get(); }

    std::shared_ptr<Core> core_;
    Descriptor socket_;
    std::atomic<Hold> hold_{Hold::owned};
    std::atomic<Clock::rep> deadline_{no_deadline};
    std::atomic<Clock::rep> idle_since_{no_deadline};

    // The owner's state.
    Phase phase_ = Phase::head;
    bool registered_ = false;
    boost::beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    bool head_started_ = false;
    Clock::time_point head_deadline_{};
    Clock::time_point idle_deadline_{};
    std::size_t head_bytes_ = 0;

    // What is left of the answer being sent: head and body text, then the source's pieces.
    std::string out_head_;
    std::string out_body_;
    std::size_t out_sent_ = 0;
    std::optional<BodySource> source_;
    std::uint64_t source_left_ = 0;
    std::string_view piece_;
    Next after_write_ = Next::close;
};

}  // namespace kestrane::http::detail
