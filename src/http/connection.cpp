#include "http/connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "http/response_head.hpp"

namespace kestrane::http::detail {

namespace beast = boost::beast;
using boost::system::error_code;

namespace {

constexpr std::size_t read_chunk = 16 * 1024;
constexpr std::size_t body_read_chunk = 64 * 1024;
// After a final answer on a connection that still carries unread bytes, the socket is kept
// half-open this long so that closing it with data pending does not reset the answer away.
constexpr std::chrono::milliseconds linger_time{2'000};
constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

// How long the holders of the active slots may finish nothing before a waiting worker takes
// events without a slot.
constexpr std::chrono::milliseconds slot_wait{2};

struct WorkerSlot {
    Core* core = nullptr;
    std::shared_ptr<Exchange> next;
    bool active = false;  // holds one of core->active_slots
    // The holders' progress when this worker last gave up waiting for a slot.
    std::optional<std::uint64_t> stalled_at;
};
thread_local WorkerSlot worker_slot;

Clock::rep ticks(Clock::time_point when) {
    return when.time_since_epoch().count();
}

int poll_timeout(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
}

// Waits for fd to become ready for events; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    leave_active_slot();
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

// --- Core ---

void Core::watch_deadline(Clock::time_point when) {
    auto due = ticks(when);
    if (due >= timer_due.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(timer_mutex);
    if (due >= timer_due.load(std::memory_order_relaxed)) return;
    timer_due.store(due, std::memory_order_relaxed);
    auto since = when.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    itimerspec spec{};
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    // A time already past would disarm the timer: fire at once instead.
    if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value.tv_nsec = 1;
    ::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void Core::deliver(std::shared_ptr<Exchange> exchange) {
    if (worker_slot.core == this && !worker_slot.next) {
        worker_slot.next = std::move(exchange);
        return;
    }
    {
        std::lock_guard lock(ready_mutex);
        ready.push_back(std::move(exchange));
        ready_count.store(ready.size(), std::memory_order_release);
    }
    std::uint64_t one = 1;
    (void)!::write(ready_kick.get(), &one, sizeof one);
}

void enter_worker(Core& core) {
    if (worker_slot.core != &core) {
        leave_active_slot();
        worker_slot.stalled_at.reset();
    }
    worker_slot.core = &core;
    if (worker_slot.active) core.finished_cycles.fetch_add(1, std::memory_order_relaxed);
}

void take_active_slot(Core& core) {
    if (worker_slot.core != &core || worker_slot.active) return;
    // A worker that went on without a slot keeps taking events for as long as the holders
    // finish nothing.
    const auto progress = core.finished_cycles.load(std::memory_order_relaxed);
    if (worker_slot.stalled_at == progress) return;
    worker_slot.active = core.active_slots.acquire(core.finished_cycles, slot_wait);
    if (worker_slot.active) {
        worker_slot.stalled_at.reset();
    } else {
        worker_slot.stalled_at = core.finished_cycles.load(std::memory_order_relaxed);
    }
}

void leave_active_slot() {
    if (!worker_slot.active || worker_slot.core == nullptr) return;
    worker_slot.active = false;
    worker_slot.core->active_slots.release();
}

std::shared_ptr<Exchange> take_pipelined(Core& core) {
    if (worker_slot.core != &core) return nullptr;
    return std::exchange(worker_slot.next, nullptr);
}

// --- Connection: hand-over ---

Connection::Connection(std::shared_ptr<Core> core, Descriptor socket)
    : core_(std::move(core)), socket_(std::move(socket)) {}

void Connection::start(Connection* connection) {
    {
        std::lock_guard lock(connection->core_->registry_mutex);
        connection->core_->connections.insert(connection);
    }
    connection->reset_parser();
    connection->idle_deadline_ = Clock::now() + connection->core_->limits.idle_timeout;
    connection->idle_since_.store(ticks(Clock::now()), std::memory_order_relaxed);
    connection->park(Interest::read, connection->idle_deadline_);
}

bool Connection::claim(Connection* connection) {
    if (connection->hold_.exchange(Hold::owned, std::memory_order_acq_rel) == Hold::doomed) {
        destroy(connection);
        return false;
    }
    return true;
}

void Connection::destroy(Connection* connection) {
    {
        std::lock_guard lock(connection->core_->registry_mutex);
        connection->core_->connections.erase(connection);
    }
    delete connection;
}

bool Connection::condemn() {
    auto expected = Hold::parked;
    if (!hold_.compare_exchange_strong(expected, Hold::doomed, std::memory_order_acq_rel)) {
        return false;
    }
    ::shutdown(fd(), SHUT_RDWR);
    return true;
}

void Connection::park(Interest interest, Clock::time_point deadline) {
    const bool first = !registered_;
    registered_ = true;
    deadline_.store(ticks(deadline), std::memory_order_relaxed);
    hold_.store(Hold::parked, std::memory_order_release);
    // stop() condemns what is parked after it set stopping; one parked after its sweep is
    // closed here (unless the engine, going away, took it first).
    if (core_->stopping.load(std::memory_order_acquire)) {
        if (take_back()) destroy(this);
        return;
    }
    core_->watch_deadline(deadline);
    bool armed =
        first ? core_->poller.add(fd(), interest, this) : core_->poller.rearm(fd(), interest, this);
    // Once armed, another thread may own (or have freed) this connection: nothing touches it.
    if (!armed && take_back()) destroy(this);
}

bool Connection::take_back() {
    auto expected = Hold::parked;
    if (hold_.compare_exchange_strong(expected, Hold::owned, std::memory_order_acq_rel)) {
        return true;
    }
    return expected == Hold::doomed &&
           hold_.compare_exchange_strong(expected, Hold::owned, std::memory_order_acq_rel);
}

std::shared_ptr<Exchange> Connection::serve(Connection* connection, bool hang_up) {
    switch (connection->phase_) {
        case Phase::head:
            return connection->read_head();
        case Phase::write:
            if (hang_up) {
                destroy(connection);
                return nullptr;
            }
            return connection->continue_write();
        case Phase::linger:
            return connection->discard();
    }
    return nullptr;
}

// --- Connection: heads ---

void Connection::reset_parser() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(core_->limits.max_head_bytes, 0xffffffffu)));
    // The handler's read_body applies its own limit. (boost::none would refuse every
    // Content-Length here: this Beast compares the length against an empty optional.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    head_started_ = false;
    head_bytes_ = 0;
    phase_ = Phase::head;
}

std::shared_ptr<Exchange> Connection::parse_buffered(bool& need_more) {
    need_more = false;
    if (!head_started_) {
        // Blank lines before a request line are tolerated.
        auto data = static_cast<const char*>(buffer_.data().data());
        std::size_t blank = 0;
        while (blank < buffer_.size() && (data[blank] == '\r' || data[blank] == '\n')) ++blank;
        buffer_.consume(blank);
        if (buffer_.size() == 0) {
            need_more = true;
            return nullptr;
        }
        head_started_ = true;
        // The deadline runs from the head's first byte; bytes that trickle in cannot extend it.
        head_deadline_ = Clock::now() + core_->limits.head_timeout;
        idle_since_.store(no_deadline, std::memory_order_relaxed);
    }
    error_code ec;
    std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    head_bytes_ += used;
    if (ec == beast::http::error::need_more) {
        if (head_bytes_ + buffer_.size() >= core_->limits.max_head_bytes) {
            return answer_error(431);
        }
        need_more = true;
        return nullptr;
    }
    if (ec == beast::http::error::header_limit) return answer_error(431);
    if (ec) return answer_error(400);
    if (!parser_->is_header_done()) {
        need_more = true;
        return nullptr;
    }
    return make_exchange();
}

std::shared_ptr<Exchange> Connection::read_head() {
    for (;;) {
        if (buffer_.size() > 0) {
            bool need_more = false;
            auto exchange = parse_buffered(need_more);
            if (!need_more) return exchange;  // a head, or an error answer under way
        }
        auto space = buffer_.prepare(read_chunk);
        ssize_t got = ::recv(fd(), space.data(), space.size(), 0);
        if (got > 0) {
            buffer_.commit(static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            park(Interest::read, head_started_ ? head_deadline_ : idle_deadline_);
            return nullptr;
        }
        destroy(this);
        return nullptr;
    }
}

std::shared_ptr<Exchange> Connection::make_exchange() {
    auto exchange = std::make_shared<Exchange>();
    exchange->connection = this;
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
    deadline_.store(no_deadline, std::memory_order_relaxed);
    return exchange;
}

std::shared_ptr<Exchange> Connection::wait_for_head() {
    reset_parser();
    idle_deadline_ = Clock::now() + core_->limits.idle_timeout;
    if (buffer_.size() > 0) {
        // The next head may be buffered already (pipelining): answer it without a wait.
        bool need_more = false;
        auto exchange = parse_buffered(need_more);
        if (!need_more) return exchange;
    } else {
        idle_since_.store(ticks(Clock::now()), std::memory_order_relaxed);
        if (buffer_.capacity() > 2 * read_chunk) buffer_.shrink_to_fit();
    }
    park(Interest::read, head_started_ ? head_deadline_ : idle_deadline_);
    return nullptr;
}

// --- Connection: answers ---

std::shared_ptr<Exchange> Connection::answer_error(unsigned status) {
    out_head_ = build_response_head(status, {}, 0, false, 11).text;
    out_body_.clear();
    source_.reset();
    return start_write(Next::linger);
}

std::shared_ptr<Exchange> Connection::start_write(Next after) {
    after_write_ = after;
    out_sent_ = 0;
    piece_ = {};
    bool progressed = false;
    switch (flush(progressed)) {
        case Flush::done:
            return finish(after);
        case Flush::failed:
            destroy(this);
            return nullptr;
        case Flush::blocked:
            break;
    }
    // The client takes no more now: a worker sends the rest when the socket can take it.
    phase_ = Phase::write;
    park(Interest::write, Clock::now() + core_->limits.write_timeout);
    return nullptr;
}

std::shared_ptr<Exchange> Connection::continue_write() {
    bool progressed = false;
    switch (flush(progressed)) {
        case Flush::done:
            return finish(after_write_);
        case Flush::failed:
            destroy(this);
            return nullptr;
        case Flush::blocked:
            break;
    }
    // A progress deadline: the client must take some bytes every write_timeout.
    auto deadline = progressed ? Clock::now() + core_->limits.write_timeout
                               : Clock::time_point(Clock::duration(deadline_.load()));
    park(Interest::write, deadline);
    return nullptr;
}

Connection::Flush Connection::flush(bool& progressed) {
    for (;;) {
        const std::size_t text = out_head_.size() + out_body_.size();
        if (out_sent_ >= text && piece_.empty() && source_left_ > 0) {
            auto piece = source_->next();
            if (!piece || piece->empty()) return Flush::failed;
            piece_ = piece->substr(
                0, static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), source_left_)));
        }
        iovec parts[3];
        int count = 0;
        if (out_sent_ < out_head_.size()) {
            parts[count++] = {out_head_.data() + out_sent_, out_head_.size() - out_sent_};
        }
        if (out_sent_ < text && !out_body_.empty()) {
            auto from = out_sent_ > out_head_.size() ? out_sent_ - out_head_.size() : 0;
            parts[count++] = {out_body_.data() + from, out_body_.size() - from};
        }
        if (!piece_.empty()) parts[count++] = {const_cast<char*>(piece_.data()), piece_.size()};
        if (count == 0) return Flush::done;
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t sent = ::sendmsg(fd(), &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Flush::blocked;
            return Flush::failed;
        }
        progressed = progressed || sent > 0;
        auto left = static_cast<std::size_t>(sent);
        auto text_part = std::min(left, text - std::min(out_sent_, text));
        out_sent_ += text_part;
        left -= text_part;
        piece_.remove_prefix(left);
        source_left_ -= left;
    }
}

std::shared_ptr<Exchange> Connection::finish(Next next) {
    out_head_.clear();
    std::string().swap(out_body_);
    out_sent_ = 0;
    source_.reset();
    source_left_ = 0;
    piece_ = {};
    switch (next) {
        case Next::close:
            destroy(this);
            return nullptr;
        case Next::linger:
            ::shutdown(fd(), SHUT_WR);
            phase_ = Phase::linger;
            buffer_.consume(buffer_.size());
            park(Interest::read, Clock::now() + linger_time);
            return nullptr;
        case Next::next_request:
            break;
    }
    return wait_for_head();
}

std::shared_ptr<Exchange> Connection::discard() {
    char sink[4096];
    for (;;) {
        ssize_t got = ::recv(fd(), sink, sizeof sink, 0);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            park(Interest::read, Clock::time_point(Clock::duration(deadline_.load())));
            return nullptr;
        }
        destroy(this);
        return nullptr;
    }
}

bool Connection::reusable(const Exchange& exchange) const {
    return exchange.keep_alive && !exchange.close_after && parser_->is_done();
}

void Connection::respond(Exchange& exchange, unsigned status, const HeaderList& headers,
                         std::string body, std::optional<BodySource> source) {
    if (exchange.state != ExchangeState::open) return;
    exchange.state = ExchangeState::answered;
    exchange.connection = nullptr;
    if (status < 200 || status > 999) status = 500;
    const std::uint64_t length = source ? source->length : body.size();
    auto head = build_response_head(status, headers, static_cast<std::size_t>(length),
                                    reusable(exchange), exchange.version);
    out_head_ = std::move(head.text);
    out_body_.clear();
    source_.reset();
    source_left_ = 0;
    if (!exchange.head_request && status_has_body(status)) {
        if (source) {
            source_left_ = source->length;
            source_ = std::move(source);
        } else {
            out_body_ = std::move(body);
        }
    }
    auto next = start_write(head.close ? Next::linger : Next::next_request);
    if (next) core_->deliver(std::move(next));
}

// --- Connection: blocking operations of the exchange's owner ---

bool Connection::send_blocking(const std::string_view* parts, int count) {
    iovec vectors[3];
    int used = 0;
    for (int i = 0; i < count && used < 3; ++i) {
        if (!parts[i].empty()) {
            vectors[used++] = {const_cast<char*>(parts[i].data()), parts[i].size()};
        }
    }
    iovec* next = vectors;
    auto deadline = Clock::now() + core_->limits.write_timeout;
    while (used > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<std::size_t>(used);
        ssize_t sent = ::sendmsg(fd(), &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait_ready(fd(), POLLOUT, deadline)) return false;
                continue;
            }
            return false;
        }
        // Any byte taken renews the deadline: it limits silence, not the whole answer.
        if (sent > 0) deadline = Clock::now() + core_->limits.write_timeout;
        auto left = static_cast<std::size_t>(sent);
        while (used > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --used;
        }
        if (used > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

bool Connection::receive_some(Clock::time_point deadline) {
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
        std::string_view line = continue_line;
        if (!send_blocking(&line, 1)) {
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
                respond(exchange, 400, {}, {}, std::nullopt);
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

bool Connection::write_raw(Exchange& exchange, const std::string_view* parts, int count) {
    if (exchange.write_failed || exchange.writer_closed) return false;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].size();
    if (total == 0) return true;
    if (!send_blocking(parts, count)) {
        exchange.write_failed = true;
        return false;
    }
    exchange.bytes_written += total;
    return true;
}

void Connection::release_taken(Exchange& exchange) {
    if (exchange.bytes_written == 0 && !exchange.write_failed && !exchange.writer_closed) {
        // The handler took the connection and wrote nothing: the client still gets an answer.
        exchange.state = ExchangeState::open;
        return respond(exchange, 500, {}, {}, std::nullopt);
    }
    exchange.state = ExchangeState::answered;
    exchange.connection = nullptr;
    Next next = exchange.write_failed                             ? Next::close
                : (exchange.writer_closed || !reusable(exchange)) ? Next::linger
                                                                  : Next::next_request;
    auto pipelined = finish(next);
    if (pipelined) core_->deliver(std::move(pipelined));
}

// --- the exchange's operations ---

Exchange::~Exchange() {
    if (connection) Connection::destroy(connection);
}

std::expected<std::string, BodyError> read_body(Exchange& exchange, std::size_t limit) {
    if (exchange.state != ExchangeState::open || exchange.body_taken || !exchange.connection) {
        return std::unexpected(BodyError::read_failed);
    }
    return exchange.connection->read_body(exchange, limit);
}

void respond(Exchange& exchange, unsigned status, const HeaderList& headers, std::string body) {
    if (exchange.connection) {
        exchange.connection->respond(exchange, status, headers, std::move(body), std::nullopt);
    }
}

void respond(Exchange& exchange, unsigned status, const HeaderList& headers, BodySource body) {
    if (exchange.connection) {
        exchange.connection->respond(exchange, status, headers, {}, std::move(body));
    }
}

bool write_raw(Exchange& exchange, std::string_view bytes) {
    if (exchange.state != ExchangeState::taken || !exchange.connection) return false;
    return exchange.connection->write_raw(exchange, &bytes, 1);
}

bool write_raw_parts(Exchange& exchange, std::string_view a, std::string_view b,
                     std::string_view c) {
    if (exchange.state != ExchangeState::taken || !exchange.connection) return false;
    const std::string_view parts[3] = {a, b, c};
    return exchange.connection->write_raw(exchange, parts, 3);
}

void release_taken(Exchange& exchange) {
    if (exchange.state != ExchangeState::taken || !exchange.connection) return;
    exchange.connection->release_taken(exchange);
}

}  // namespace kestrane::http::detail
