#include "http/engine.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "http/response_head.hpp"

namespace kestrane::http::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t read_chunk = 16 * 1024;
constexpr std::size_t body_read_chunk = 64 * 1024;
// After a final answer on a connection that still carries unread bytes, the socket is kept
// half-open this long so that closing it with data pending does not reset the answer away.
constexpr std::chrono::milliseconds linger_time{2'000};
constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

// Records the head as it arrives (Beast's own field container would file a repeated name next
// to its first occurrence) and hands body bytes to a sink with a limit.
class RequestParser final : public beast::http::basic_parser<true> {
  public:
    std::string method;
    std::string target;
    int version = 11;
    HeaderList headers;
    bool transfer_encoding_seen = false;
    bool transfer_encoding_plain_chunked = false;

    std::string* sink = nullptr;
    std::size_t sink_limit = 0;
    bool too_large = false;

  private:
    void on_request_impl(beast::http::verb, std::string_view method_text,
                         std::string_view target_text, int version_number, error_code&) override {
        method.assign(method_text);
        target.assign(target_text);
        version = version_number;
    }

    void on_response_impl(int, std::string_view, int, error_code& ec) override {
        ec = beast::http::error::bad_version;
    }

    void on_field_impl(beast::http::field field, std::string_view name, std::string_view value,
                       error_code&) override {
        if (is_header_done()) return;  // trailer fields of a chunked body are not kept
        if (field == beast::http::field::transfer_encoding) {
            transfer_encoding_plain_chunked = !transfer_encoding_seen && iequals(value, "chunked");
            transfer_encoding_seen = true;
        }
        headers.push_back(Header{std::string(name), std::string(value)});
    }

    void on_header_impl(error_code& ec) override {
        // A transfer coding other than plain chunked cannot be framed or decoded here.
        if (transfer_encoding_seen && !transfer_encoding_plain_chunked) {
            ec = beast::http::error::bad_transfer_encoding;
        }
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

    std::size_t take(std::string_view bytes, error_code& ec) {
        if (sink == nullptr) return bytes.size();
        if (bytes.size() > sink_limit - sink->size()) {
            too_large = true;
            ec = beast::http::error::body_limit;
            return 0;
        }
        sink->append(bytes);
        return bytes.size();
    }

    std::size_t on_body_impl(std::string_view bytes, error_code& ec) override {
        return take(bytes, ec);
    }

    void on_chunk_header_impl(std::uint64_t size, std::string_view, error_code& ec) override {
        if (sink != nullptr && size > sink_limit - sink->size()) {
            too_large = true;
            ec = beast::http::error::body_limit;
        }
    }

    std::size_t on_chunk_body_impl(std::uint64_t, std::string_view bytes, error_code& ec) override {
        return take(bytes, ec);
    }

    void on_finish_impl(error_code&) override {}
};

std::error_code to_std(const error_code& ec) {
    if (ec.category() == boost::system::system_category()) {
        return {ec.value(), std::system_category()};
    }
    return std::make_error_code(std::errc::io_error);
}

int poll_timeout(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
}

// Waits for fd to become ready for events; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        int timeout = poll_timeout(deadline);
        if (timeout == 0) return false;
        pollfd entry{fd, events, 0};
        int n = ::poll(&entry, 1, timeout);
        if (n > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

struct Core {
    explicit Core(const ServerLimits& server_limits) : limits(server_limits) {}

    ServerLimits limits;
    net::io_context io;
    tcp::acceptor acceptor{net::make_strand(io)};
    std::atomic<bool> stopping{false};

    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<std::shared_ptr<Exchange>> queue;
    bool stopped = false;
    // Idle workers spin for a moment before they sleep; a request pushed while one spins needs
    // no wake-up, which under load is most of the I/O threads' cost per request.
    unsigned spinning = 0;
    std::atomic<std::size_t> queued{0};

    // Workers hand connections back under a shared hold of this lock; once stop() has closed
    // the gate, nothing new is started on the I/O side, so the I/O threads can finish every
    // pending handler before they are joined.
    std::shared_mutex gate_mutex;
    bool gate_closed = false;

    std::mutex registry_mutex;
    std::unordered_set<Connection*> connections;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(std::shared_ptr<Core> core, tcp::socket socket)
        : core_(std::move(core)),
          socket_(std::move(socket)),
          executor_(socket_.get_executor()),
          timer_(executor_) {}

    ~Connection() {
        std::lock_guard lock(core_->registry_mutex);
        core_->connections.erase(this);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Called once the connection is owned by a shared_ptr, so stop() can take a share of it.
    void start() {
        {
            std::lock_guard lock(core_->registry_mutex);
            core_->connections.insert(this);
        }
        net::post(executor_, [self = shared_from_this()] { self->wait_for_head(); });
    }

    [[nodiscard]] const net::any_io_executor& executor() const { return executor_; }

    // Posted by stop(): closes the connection unless a worker holds it; either way its timer
    // goes, so that it no longer keeps the I/O threads running.
    void close_if_idle() {
        if (!worker_owned_) return close_now();
        closed_ = true;
        timer_.cancel();
    }

    // --- worker side: runs only while a worker holds the connection ---

    std::expected<std::string, BodyError> read_body(Exchange& exchange, std::size_t limit);
    void respond(Exchange& exchange, unsigned status, const HeaderList& headers, std::string body);
    bool write_raw(Exchange& exchange, std::string_view bytes);
    void release_taken(Exchange& exchange);

  private:
    enum class Next { next_request, linger, close };

    // --- I/O side: runs on the connection's strand ---

    void wait_for_head() {
        if (core_->stopping) return close_now();
        parser_.emplace();
        configure_parser();
        head_started_ = false;
        head_timer_armed_ = false;
        head_bytes_ = 0;
        // Bytes left behind the last request may be only blank lines, after which this is an
        // idle wait like any other: it needs its deadline too.
        set_deadline(core_->limits.idle_timeout);
        if (buffer_.size() > 0) return parse_head();
        if (buffer_.capacity() > 2 * read_chunk) buffer_.shrink_to_fit();
        read_head();
    }

    void configure_parser() {
        parser_->header_limit(static_cast<std::uint32_t>(
            std::min<std::size_t>(core_->limits.max_head_bytes, 0xffffffffu)));
        // The handler's read_body applies its own limit. (boost::none would refuse every
        // Content-Length here: this Beast compares the length against an empty optional.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    void read_head() {
        socket_.async_read_some(buffer_.prepare(read_chunk),
                                [self = shared_from_this()](error_code ec, std::size_t n) {
                                    if (ec) return self->close_now();
                                    self->buffer_.commit(n);
                                    self->parse_head();
                                });
    }

    void parse_head() {
        if (!head_started_) {
            // Blank lines before a request line are tolerated.
            auto data = static_cast<const char*>(buffer_.data().data());
            std::size_t blank = 0;
            while (blank < buffer_.size() && (data[blank] == '\r' || data[blank] == '\n')) ++blank;
            buffer_.consume(blank);
            if (buffer_.size() == 0) return read_head();
            head_started_ = true;
        }
        error_code ec;
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        head_bytes_ += used;
        if (ec == beast::http::error::need_more) {
            if (head_bytes_ + buffer_.size() >= core_->limits.max_head_bytes) {
                return answer_error(431);
            }
            // The deadline runs from the head's first byte; a head that came whole needs none.
            if (!head_timer_armed_) {
                head_timer_armed_ = true;
                set_deadline(core_->limits.head_timeout);
            }
            return read_head();
        }
        if (ec == beast::http::error::header_limit) return answer_error(431);
        if (ec) return answer_error(400);
        if (!parser_->is_header_done()) return read_head();
        hand_over();
    }

    void hand_over() {
        clear_deadline();
        auto exchange = std::make_shared<Exchange>();
        exchange->connection = shared_from_this();
        exchange->method = std::move(parser_->method);
        exchange->target = std::move(parser_->target);
        exchange->headers = std::move(parser_->headers);
        exchange->version = parser_->version;
        exchange->keep_alive = parser_->keep_alive();
        exchange->head_request = exchange->method == "HEAD";
        if (exchange->version >= 11) {
            auto expect = find_header(exchange->headers, "expect");
            exchange->expect_continue = expect && iequals(*expect, "100-continue");
        }
        worker_owned_ = true;
        std::unique_lock lock(core_->queue_mutex);
        if (core_->stopped) {
            lock.unlock();
            worker_owned_ = false;
            return close_now();
        }
        if (core_->queue.size() >= core_->limits.max_queued_requests) {
            lock.unlock();
            worker_owned_ = false;
            exchange->connection.reset();
            return answer_error(503);
        }
        core_->queue.push_back(std::move(exchange));
        core_->queued.store(core_->queue.size(), std::memory_order_relaxed);
        bool wake = core_->queue.size() > core_->spinning;
        lock.unlock();
        if (wake) core_->queue_ready.notify_one();
    }

    // A final answer of the layer's own, then the connection closes.
    void answer_error(unsigned status) {
        error_answer_ = build_response_head(status, {}, 0, false, 11).text;
        set_deadline(core_->limits.write_timeout);
        net::async_write(socket_, net::buffer(error_answer_),
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             if (ec) return self->close_now();
                             self->linger();
                         });
    }

    void linger() {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        set_deadline(linger_time);
        discard();
    }

    void discard() {
        buffer_.consume(buffer_.size());
        socket_.async_read_some(buffer_.prepare(read_chunk),
                                [self = shared_from_this()](error_code ec, std::size_t) {
                                    if (ec) return self->close_now();
                                    self->discard();
                                });
    }

    void close_now() {
        clear_deadline();
        closed_ = true;
        error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    // Deadlines: the current phase's limit is a time in deadline_; one watchdog wait per
    // connection stays pending and closes the connection once that time has passed. Setting a
    // deadline replaces the previous one (bytes that keep arriving cannot extend it) and costs
    // no timer operation unless it falls before the pending wait.
    void set_deadline(std::chrono::milliseconds limit) {
        auto when = Clock::now() + limit;
        deadline_ = when.time_since_epoch().count();
        if (!timer_pending_ || when < timer_expiry_) start_timer(when);
    }

    void clear_deadline() { deadline_ = no_deadline; }

    void start_timer(Clock::time_point when) {
        timer_pending_ = true;
        timer_expiry_ = when;
        timer_.expires_at(when);
        timer_.async_wait([weak = weak_from_this()](error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->on_timer();
        });
    }

    void on_timer() {
        timer_pending_ = false;
        if (closed_) return;
        auto now = Clock::now();
        auto due = deadline_.load();
        if (due != no_deadline && !worker_owned_) {
            if (now.time_since_epoch().count() >= due) return close_now();
            return start_timer(Clock::time_point(Clock::duration(due)));
        }
        // No phase running (a worker holds the connection): look again later. A worker that
        // hands the connection back sets an idle deadline later than this.
        start_timer(now + core_->limits.idle_timeout);
    }

    void resumed(Next next) {
        worker_owned_ = false;
        switch (next) {
            case Next::next_request:
                return wait_for_head();
            case Next::linger:
                return linger();
            case Next::close:
                return close_now();
        }
    }

    // --- worker side ---

    int fd() { return socket_.native_handle(); }

    bool send_all(iovec* parts, int count, Clock::time_point deadline) {
        while (count > 0) {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<std::size_t>(count);
            ssize_t sent = ::sendmsg(fd(), &message, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (!wait_ready(fd(), POLLOUT, deadline)) return false;
                    continue;
                }
                return false;
            }
            auto left = static_cast<std::size_t>(sent);
            while (count > 0 && left >= parts->iov_len) {
                left -= parts->iov_len;
                ++parts;
                --count;
            }
            if (count > 0) {
                parts->iov_base = static_cast<char*>(parts->iov_base) + left;
                parts->iov_len -= left;
            }
        }
        return true;
    }

    bool send_text(std::string_view bytes) {
        iovec part{const_cast<char*>(bytes.data()), bytes.size()};
        return send_all(&part, 1, Clock::now() + core_->limits.write_timeout);
    }

    // Appends what the socket has to the buffer; false on end of stream, error or time-out.
    bool receive_some(Clock::time_point deadline) {
        for (;;) {
            auto space = buffer_.prepare(body_read_chunk);
            ssize_t got = ::recv(fd(), space.data(), space.size(), 0);
            if (got > 0) {
                buffer_.commit(static_cast<std::size_t>(got));
                return true;
            }
            if (got == 0) return false;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!wait_ready(fd(), POLLIN, deadline)) return false;
        }
    }

    void hand_back(Next next) {
        {
            std::shared_lock gate(core_->gate_mutex);
            if (!core_->gate_closed) {
                if (next == Next::next_request && buffer_.size() == 0) {
                    // The usual case: start waiting for the next head from here, which saves
                    // waking an I/O thread. Only the deadline is touched, not the timer.
                    parser_.emplace();
                    configure_parser();
                    head_started_ = false;
                    head_timer_armed_ = false;
                    head_bytes_ = 0;
                    if (buffer_.capacity() > 2 * read_chunk) buffer_.shrink_to_fit();
                    deadline_ =
                        (Clock::now() + core_->limits.idle_timeout).time_since_epoch().count();
                    worker_owned_ = false;
                    read_head();
                    return;
                }
                net::post(executor_, [self = shared_from_this(), next] { self->resumed(next); });
                return;
            }
        }
        error_code ignored;
        socket_.close(ignored);
    }

    bool reusable(const Exchange& exchange) const {
        return exchange.keep_alive && !exchange.close_after && parser_->is_done();
    }

    std::shared_ptr<Core> core_;
    tcp::socket socket_;
    const net::any_io_executor executor_;
    net::steady_timer timer_;
    static constexpr Clock::rep no_deadline = std::numeric_limits<Clock::rep>::max();
    std::atomic<Clock::rep> deadline_{no_deadline};
    Clock::time_point timer_expiry_{};  // the pending wait's time (strand only)
    bool timer_pending_ = false;        // strand only
    bool closed_ = false;               // strand only
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    bool head_started_ = false;
    bool head_timer_armed_ = false;
    std::size_t head_bytes_ = 0;
    // Set on the strand when a head goes to the queue; cleared by whoever resumes the I/O side.
    std::atomic<bool> worker_owned_{false};
    std::string error_answer_;
};

std::expected<std::string, BodyError> Connection::read_body(Exchange& exchange, std::size_t limit) {
    auto& parser = *parser_;
    exchange.body_taken = true;
    if (parser.is_done()) return std::string{};
    auto length = parser.content_length();
    if (length && *length > limit) {
        exchange.close_after = true;
        return std::unexpected(BodyError::too_large);
    }
    if (exchange.expect_continue) {
        exchange.expect_continue = false;
        if (!send_text(continue_line)) {
            exchange.close_after = true;
            return std::unexpected(BodyError::read_failed);
        }
    }
    std::string body;
    if (length) body.reserve(static_cast<std::size_t>(*length));
    parser.sink = &body;
    parser.sink_limit = limit;
    parser.eager(true);
    auto deadline = Clock::now() + core_->limits.body_timeout;
    auto fail = [&](BodyError error) -> std::expected<std::string, BodyError> {
        parser.sink = nullptr;
        exchange.close_after = true;
        return std::unexpected(error);
    };
    for (;;) {
        std::size_t used = 0;
        if (buffer_.size() > 0) {
            error_code ec;
            used = parser.put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec && ec != beast::http::error::need_more) {
                if (parser.too_large) return fail(BodyError::too_large);
                // Broken framing: the request is malformed and answered here.
                auto result = fail(BodyError::read_failed);
                respond(exchange, 400, {}, {});
                return result;
            }
            if (parser.is_done()) {
                parser.sink = nullptr;
                return body;
            }
        }
        if (used == 0 || buffer_.size() == 0) {
            if (!receive_some(deadline)) return fail(BodyError::read_failed);
        }
    }
}

void Connection::respond(Exchange& exchange, unsigned status, const HeaderList& headers,
                         std::string body) {
    if (exchange.state != ExchangeState::open) return;
    exchange.state = ExchangeState::answered;
    if (status < 200 || status > 999) status = 500;
    auto head =
        build_response_head(status, headers, body.size(), reusable(exchange), exchange.version);
    iovec parts[2] = {{head.text.data(), head.text.size()}, {body.data(), body.size()}};
    int count = (exchange.head_request || !status_has_body(status) || body.empty()) ? 1 : 2;
    bool sent = send_all(parts, count, Clock::now() + core_->limits.write_timeout);
    hand_back(!sent ? Next::close : head.close ? Next::linger : Next::next_request);
}

bool Connection::write_raw(Exchange& exchange, std::string_view bytes) {
    if (exchange.write_failed || exchange.writer_closed) return false;
    if (bytes.empty()) return true;
    if (!send_text(bytes)) {
        exchange.write_failed = true;
        return false;
    }
    exchange.bytes_written += bytes.size();
    return true;
}

void Connection::release_taken(Exchange& exchange) {
    if (exchange.bytes_written == 0 && !exchange.write_failed && !exchange.writer_closed) {
        // The handler took the connection and wrote nothing: the client still gets an answer.
        exchange.state = ExchangeState::open;
        return respond(exchange, 500, {}, {});
    }
    if (exchange.write_failed) return hand_back(Next::close);
    if (exchange.writer_closed || !reusable(exchange)) return hand_back(Next::linger);
    hand_back(Next::next_request);
}

std::expected<std::string, BodyError> read_body(Exchange& exchange, std::size_t limit) {
    if (exchange.state != ExchangeState::open || exchange.body_taken) {
        return std::unexpected(BodyError::read_failed);
    }
    return exchange.connection->read_body(exchange, limit);
}

void respond(Exchange& exchange, unsigned status, const HeaderList& headers, std::string body) {
    exchange.connection->respond(exchange, status, headers, std::move(body));
}

bool write_raw(Exchange& exchange, std::string_view bytes) {
    if (exchange.state != ExchangeState::taken) return false;
    return exchange.connection->write_raw(exchange, bytes);
}

void release_taken(Exchange& exchange) {
    if (exchange.state != ExchangeState::taken) return;
    exchange.connection->release_taken(exchange);
}

namespace {

class AsioEngine final : public Engine {
  public:
    explicit AsioEngine(std::shared_ptr<Core> core)
        : core_(std::move(core)), work_(net::make_work_guard(core_->io)) {}

    ~AsioEngine() override {
        stop();
        work_.reset();
        for (auto& thread : threads_) thread.join();
    }

    [[nodiscard]] std::error_code run(unsigned thread_count) {
        error_code ec;
        port_ = core_->acceptor.local_endpoint(ec).port();
        if (ec) return to_std(ec);
        accept();
        try {
            for (unsigned i = 0; i < std::max(1u, thread_count); ++i) {
                threads_.emplace_back([core = core_.get()] { run_io(*core); });
            }
        } catch (const std::system_error& error) {
            return error.code();
        }
        return {};
    }

    std::uint16_t port() const override { return port_; }

    std::shared_ptr<Exchange> receive() override {
        std::unique_lock lock(core_->queue_mutex);
        bool spun = false;
        for (;;) {
            if (core_->stopped) return nullptr;
            if (!core_->queue.empty()) {
                auto exchange = std::move(core_->queue.front());
                core_->queue.pop_front();
                core_->queued.store(core_->queue.size(), std::memory_order_relaxed);
                return exchange;
            }
            if (!spun && core_->spinning < max_spinners) {
                spun = true;
                ++core_->spinning;
                lock.unlock();
                spin();
                lock.lock();
                --core_->spinning;
                continue;
            }
            // Checked under the lock, so a push that skipped its wake-up is never missed.
            core_->queue_ready.wait(lock);
        }
    }

    void stop() override {
        std::deque<std::shared_ptr<Exchange>> dropped;
        {
            std::lock_guard lock(core_->queue_mutex);
            if (core_->stopped) return;
            core_->stopped = true;
            dropped.swap(core_->queue);
        }
        core_->queue_ready.notify_all();
        core_->stopping = true;
        {
            std::unique_lock lock(core_->gate_mutex);
            core_->gate_closed = true;
        }
        net::post(core_->acceptor.get_executor(), [core = core_] {
            error_code ignored;
            core->acceptor.close(ignored);
        });
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(core_->registry_mutex);
            for (auto* connection : core_->connections) {
                if (auto alive = connection->weak_from_this().lock()) {
                    open.push_back(std::move(alive));
                }
            }
        }
        for (auto& connection : open) {
            net::post(connection->executor(), [connection] { connection->close_if_idle(); });
        }
    }

  private:
    static constexpr unsigned max_spinners = 2;
    static constexpr auto spin_time = std::chrono::microseconds(50);

    void spin() const {
        auto until = Clock::now() + spin_time;
        for (unsigned round = 1;; ++round) {
            if (core_->queued.load(std::memory_order_relaxed) != 0 || core_->stopping) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (round % 64 == 0 && Clock::now() >= until) return;
        }
    }

    static void run_io(Core& core) {
        for (;;) {
            try {
                core.io.run();
                return;
            } catch (...) {
                // A handler failed (memory exhausted): the threads keep serving the others.
            }
        }
    }

    void accept() {
        core_->acceptor.async_accept(
            net::make_strand(core_->io), [this, core = core_](error_code ec, tcp::socket socket) {
                if (core->stopping || ec == net::error::operation_aborted) return;
                if (ec) return retry_accept();
                error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                socket.non_blocking(true, ignored);
                std::make_shared<Connection>(core, std::move(socket))->start();
                accept();
            });
    }

    // Out of descriptors or a similar passing failure: try again shortly instead of spinning.
    void retry_accept() {
        auto timer = std::make_shared<net::steady_timer>(core_->acceptor.get_executor(),
                                                         std::chrono::milliseconds(50));
        timer->async_wait([this, timer, core = core_](error_code) {
            if (!core->stopping) accept();
        });
    }

    std::shared_ptr<Core> core_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::uint16_t port_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Engine>, std::error_code> start_engine(std::string_view address,
                                                                     std::uint16_t port,
                                                                     const ServerLimits& limits) {
    error_code ec;
    auto ip = net::ip::make_address(std::string(address), ec);
    if (ec) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Asio reports a failure to make its own descriptors (epoll, eventfd) by throwing.
    std::shared_ptr<Core> core;
    try {
        core = std::make_shared<Core>(limits);
    } catch (const boost::system::system_error& error) {
        return std::unexpected(to_std(error.code()));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    tcp::endpoint endpoint(ip, port);
    auto& acceptor = core->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Lets a restart bind while old connections linger in TIME_WAIT; on this platform it never
    // lets two listeners share a port.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(to_std(ec));
    auto engine = std::make_unique<AsioEngine>(core);
    if (auto error = engine->run(limits.io_threads)) return std::unexpected(error);
    return engine;
}

}  // namespace kestrane::http::detail
