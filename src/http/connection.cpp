/*
 * Carries one client socket through its cycle: read a head, let the holder of the Exchange read
 * the body and answer, send that answer, then read the next head or close. Control enters through
 * start or serve; serve picks the step from phase_, and a step whose socket would block parks the
 * connection in its poller with a deadline. A complete head becomes an Exchange that holds the
 * connection until respond or release_taken takes it out again. These steps pass the
 * OwnedConnection by value, so a null result means that the connection was parked or freed. Body
 * reads and raw writes wait on the calling thread instead.
 */
#include "http/connection.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "http/head_scan.hpp"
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
// Sent as raw bytes by read_body ahead of the real answer. It does not count towards
// bytes_written, so it is never mistaken for the handler's own output.
constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

// Waits for the socket to become ready; false on time-out or error. The worker's active slot
// goes to another meanwhile.
bool wait_for(const Socket& socket, Interest interest, Clock::time_point deadline) {
    leave_active_slot();
    return wait_ready(socket, interest, deadline);
}

// Two overloads let the respond template build a head from either header type. The result tells
// respond whether the connection must close after the answer.
bool write_head(std::string& out, unsigned status, const HeaderList& headers, std::size_t length,
                bool keep_alive, int version) {
    return write_response_head(out, status, headers, length, keep_alive, version);
}

bool write_head(std::string& out, unsigned status, const PreparedHeaders& headers,
                std::size_t length, bool keep_alive, int version) {
    return write_prepared_head(out, status, headers, length, keep_alive, version);
}

// The room of an answer's body that a connection keeps for its next answer (body_room):
// enough for the everyday small file, little enough that many idle connections hold little.
constexpr std::size_t kept_room_limit = 16 * 1024;

// An answer of this many bytes or more asks for a send buffer of large_answer_send_buffer,
// instead of one that grows from small while the answer goes out.
constexpr std::uint64_t large_answer = 1024 * 1024;
constexpr std::size_t large_answer_send_buffer = 4 * 1024 * 1024;

}  // namespace

// Unregistering comes first: once the pointer is out of the registry, neither the sweep nor the
// second check in park can reach it. The registry lock is taken here, so an OwnedConnection must
// not be dropped by code that already holds that lock. A connection without a home was never
// armed, so no poller can name it and it is deleted at once.
void ConnectionDeleter::operator()(Connection* connection) const noexcept {
    {
        auto& core = connection->core();
        std::lock_guard lock(core.registry_mutex);
        core.connections.erase(connection);
    }
    // Its poller may still hold an event naming it: the poller deletes it once none can.
    if (auto* home = connection->link().home) {
        home->retire(connection);
    } else {
        delete_connection(connection);
    }
}

const Socket& socket_of(const Connection& connection) {
    return connection.socket();
}

PollLink& link_of(Connection& connection) {
    return connection.link();
}

void close_socket(Connection& connection) {
    connection.close_socket();
}

// The bare delete, without registry or poller work. ConnectionDeleter has removed the pointer from
// the registry before this runs; deleting a connection that is still registered would leave a
// dangling entry.
void delete_connection(Connection* connection) noexcept {
    std::default_delete<Connection>()(connection);
}

// The compare-exchange lets one caller win the step from parked to doomed. When it fails, the
// connection is not parked or is already doomed, so the socket is left alone and false is
// returned.
bool doom_parked(Connection& connection) {
    auto parked = Hold::parked;
    if (!connection.link().hold.compare_exchange_strong(parked, Hold::doomed,
                                                        std::memory_order_acq_rel)) {
        return false;
    }
    shutdown(connection.socket(), Shutdown::both);
    return true;
}

// --- Connection: hand-over ---

Connection::Connection(Core& core, Socket socket) : core_(&core), socket_(std::move(socket)) {}

// Picks loops in turn: with 4 loops in use, counter values 7 and 8 give loops 3 and 0. At least
// one loop must be in use, as the remainder divides by that number. Relaxed order is enough,
// because the counter only spreads the load.
std::shared_ptr<Exchange> Connection::start(Core& core, Socket socket) {
    OwnedConnection self(std::make_unique<Connection>(core, std::move(socket)).release());
    // Its loop is chosen before the sweeper and stop() can see it in the registry.
    const auto home = core.next_home.fetch_add(1, std::memory_order_relaxed) %
                      core.loops_in_use.load(std::memory_order_relaxed);
    self->link_.home = &core.pollers[home];
    {
        // The lock ends with this block, before park is called: park may free the connection, and
        // its deleter takes the same mutex.
        std::lock_guard lock(core.registry_mutex);
        core.connections.insert(self.get());
    }
    self->reset_parser();
    const auto now = Clock::now();
    self->idle_deadline_ = now + core.limits.idle_timeout;
    self->idle_since_.store(ticks(now), std::memory_order_relaxed);
    const auto deadline = self->idle_deadline_;
    return park(std::move(self), Interest::read, deadline);
}

bool Connection::condemn() {
    return link_.home->cancel(*this);
}

// Last step of whatever cannot go on now. Everything the next owner needs, phase_ above all, must
// be set before the call, since another thread may serve the connection as soon as it is armed.
std::shared_ptr<Exchange> Connection::park(OwnedConnection self, Interest interest,
                                           Clock::time_point deadline) {
    Core& core = *self->core_;
    // Stored before any path that serves the connection again, because continue_write and discard
    // read this value back to keep an earlier deadline.
    self->deadline_.store(ticks(deadline), std::memory_order_relaxed);
    // stop() sets stopping before it condemns what is parked; one parked after its sweep is
    // freed here, or condemned below when it was parked while stop() swept.
    if (core.stopping.load(std::memory_order_seq_cst)) return nullptr;
    // The poller would not report bytes that had already arrived, so a connection that may have
    // some left is served rather than armed. This cannot go round for ever: read_head and discard
    // park only after a receive that blocked, and that receive has cleared unread_.
    if (interest == Interest::read && self->unread_) return serve(std::move(self), false);
    core.watch_deadline(deadline);
    Poller& home = *self->link_.home;
    // Kept as a plain address, since arm takes the ownership away.
    Connection* parked = self.get();
    auto armed = home.arm(std::move(self), interest);
    if (!armed.back) {
        // Parked: it is not touched again, but when stop() swept meanwhile (both sides are
        // sequentially consistent: one sees the other) it is condemned like the others, if it
        // is still there.
        if (core.stopping.load(std::memory_order_seq_cst)) {
            std::lock_guard lock(core.registry_mutex);
            // The address is only compared until it is found in the registry, as the connection
            // may be gone by now. While the lock is held, a registered one cannot finish its
            // deleter, so condemn has a live object to work on.
            if (core.connections.contains(parked)) parked->condemn();
        }
        return nullptr;
    }
    // Given back when readiness came meanwhile (served again), or when it could not be
    // watched (freed here).
    if (!armed.ready) return nullptr;
    return serve(std::move(armed.back), false);
}

// Dispatches on the phase set before parking. A hang-up ends only a pending write. When reading,
// the last bytes may still wait in the socket, so the receive is left to find the end by itself.
std::shared_ptr<Exchange> Connection::serve(OwnedConnection self, bool hang_up) {
    switch (self->phase_) {
        case Phase::head:
            return read_head(std::move(self));
        case Phase::write:
            if (hang_up) return nullptr;
            return continue_write(std::move(self));
        case Phase::linger:
            return discard(std::move(self));
    }
    return nullptr;
}

// --- Connection: heads ---

void Connection::reset_parser() {
    parser_.reset();
    simple_head_ = false;
    head_started_ = false;
    head_bytes_ = 0;
    phase_ = Phase::head;
}

// Tries the one-pass scan on the first bytes of a head and falls back to the general parser. The
// scan is not tried again once parser_ exists, because the parser may have consumed part of the
// head by then. A head that takes the quick path leaves parser_ empty and simple_head_ true, which
// later tells read_body and reusable that no body follows.
Connection::Parsed Connection::parse_buffered() {
    if (!head_started_) {
        // Blank lines before a request line are tolerated.
        auto data = static_cast<const char*>(buffer_.data().data());
        std::size_t blank = 0;
        while (blank < buffer_.size() && (data[blank] == '\r' || data[blank] == '\n')) ++blank;
        // Blank bytes do not start a head: with only "\r\n" received, the idle deadline stays in
        // force and nothing is added to head_bytes_.
        buffer_.consume(blank);
        if (buffer_.size() == 0) return Parsed::need_more;
        head_started_ = true;
        // The deadline runs from the head's first byte; bytes that trickle in cannot extend it.
        const auto now = Clock::now();
        head_deadline_ = now + core_->limits.head_timeout;
        idle_since_.store(no_deadline, std::memory_order_relaxed);
        head_since_.store(ticks(now), std::memory_order_relaxed);
    }
    if (!parser_) {
        const std::string_view bytes(static_cast<const char*>(buffer_.data().data()),
                                     buffer_.size());
        if (auto simple = scan_simple_head(bytes, core_->limits.max_head_bytes, simple_headers_)) {
            simple_method_.assign(simple->method);
            simple_target_.assign(simple->target);
            simple_version_ = simple->version;
            simple_keep_alive_ = simple->keep_alive;
            simple_head_ = true;
            buffer_.consume(simple->size);
            head_bytes_ += simple->size;
            return Parsed::head;
        }
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(
            std::min<std::size_t>(core_->limits.max_head_bytes, 0xffffffffu)));
        // The handler's read_body applies its own limit. (boost::none would refuse every
        // Content-Length here: this Beast compares the length against an empty optional.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    }
    error_code ec;
    // The parser may leave an incomplete line unconsumed. Only what it used is dropped; the rest
    // stays in buffer_ and is offered again together with the next bytes.
    std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    head_bytes_ += used;
    if (ec == beast::http::error::need_more) {
        // Counts consumed and waiting bytes together, or a long unfinished line would escape the
        // limit. With a limit of 8192, 8000 bytes consumed and 192 waiting are refused.
        if (head_bytes_ + buffer_.size() >= core_->limits.max_head_bytes) return Parsed::too_large;
        return Parsed::need_more;
    }
    if (ec == beast::http::error::header_limit) return Parsed::too_large;
    if (ec) return Parsed::bad_request;
    if (!parser_->is_header_done()) return Parsed::need_more;
    return Parsed::head;
}

// Callers handle need_more themselves, as they still need the connection then; passing it here
// would free the connection.
std::shared_ptr<Exchange> Connection::after_parse(OwnedConnection self, Parsed parsed) {
    switch (parsed) {
        case Parsed::head:
            return make_exchange(std::move(self));
        case Parsed::bad_request:
            return answer_error(std::move(self), 400);
        case Parsed::too_large:
            return answer_error(std::move(self), 431);
        case Parsed::need_more:
            break;
    }
    return nullptr;
}

// Parses what is buffered before each receive, and goes on until a head is complete, the socket
// blocks, or the stream ends or fails. In the last case the return drops self, which frees the
// connection without an answer.
std::shared_ptr<Exchange> Connection::read_head(OwnedConnection self) {
    for (;;) {
        if (self->buffer_.size() > 0) {
            auto parsed = self->parse_buffered();
            if (parsed != Parsed::need_more) return after_parse(std::move(self), parsed);
        }
        auto space = self->buffer_.prepare(read_chunk);
        auto got = receive_some(self->socket_, static_cast<char*>(space.data()), space.size());
        // A read that fills all 16384 bytes suggests that more is waiting; one of 16383 shows that
        // the socket was drained. The flag can outlive this loop when a head completes, and park
        // then looks at it after the answer.
        self->unread_ = got.status == IoStatus::done && got.bytes == space.size();
        if (got.status == IoStatus::done) {
            self->buffer_.commit(got.bytes);
            continue;
        }
        if (got.status == IoStatus::blocked) {
            const auto deadline = self->head_started_ ? self->head_deadline_ : self->idle_deadline_;
            return park(std::move(self), Interest::read, deadline);
        }
        return nullptr;
    }
}

// Moves the head out of whichever reader produced it. The parser itself stays in the connection,
// since read_body goes on with it for the body.
std::shared_ptr<Exchange> Connection::make_exchange(OwnedConnection self) {
    auto exchange = std::make_shared<Exchange>();
    // The exchange shares ownership of the core, so respond and release_taken can still deliver a
    // follow-up request after the connection has left the exchange.
    exchange->core = self->core_->shared_from_this();
    if (self->simple_head_) {
        exchange->method = std::move(self->simple_method_);
        exchange->target = std::move(self->simple_target_);
        exchange->headers = std::move(self->simple_headers_);
        exchange->version = self->simple_version_;
        exchange->keep_alive = self->simple_keep_alive_;
    } else {
        auto& parser = *self->parser_;
        exchange->method = std::move(parser.method);
        exchange->target = std::move(parser.target);
        exchange->headers = std::move(parser.headers);
        exchange->version = parser.version;
        exchange->keep_alive = parser.keep_alive();
    }
    exchange->head_request = exchange->method == "HEAD";
    // Expect is honoured from HTTP/1.1 on; an older client would not understand an interim answer.
    if (exchange->version >= 11) {
        auto expect = find_header(exchange->headers, "expect");
        exchange->expect_continue = expect && iequals(*expect, "100-continue");
    }
    // While an exchange holds the connection it waits for neither a head nor a write, so the times
    // that other threads can read are cleared.
    self->deadline_.store(no_deadline, std::memory_order_relaxed);
    self->head_since_.store(no_deadline, std::memory_order_relaxed);
    exchange->connection = std::move(self);
    return exchange;
}

// Starts the next cycle on a kept connection. The returned exchange, if there is one, is a request
// that the client had already sent.
std::shared_ptr<Exchange> Connection::wait_for_head(OwnedConnection self) {
    self->reset_parser();
    const auto now = Clock::now();
    self->idle_deadline_ = now + self->core_->limits.idle_timeout;
    if (self->buffer_.size() > 0) {
        // The next head may be buffered already (pipelining): answer it without a wait.
        auto parsed = self->parse_buffered();
        if (parsed != Parsed::need_more) return after_parse(std::move(self), parsed);
    } else {
        self->idle_since_.store(ticks(now), std::memory_order_relaxed);
        // Body reads ask for 64 KiB at a time and can leave a large buffer behind. Above 32 KiB it
        // is given back while the connection idles; this is done only when no bytes are buffered.
        if (self->buffer_.capacity() > 2 * read_chunk) self->buffer_.shrink_to_fit();
    }
    // If part of the next head was buffered, parse_buffered has set head_deadline_ and that one
    // counts; otherwise the idle deadline does.
    const auto deadline = self->head_started_ ? self->head_deadline_ : self->idle_deadline_;
    return park(std::move(self), Interest::read, deadline);
}

// --- Connection: answers ---

std::shared_ptr<Exchange> Connection::answer_error(OwnedConnection self, unsigned status) {
    write_response_head(self->out_head_, status, HeaderList{}, 0, false, 11);
    self->out_body_.clear();
    self->source_.reset();
    self->head_since_.store(no_deadline, std::memory_order_relaxed);
    return start_write(std::move(self), Next::linger);
}

// Expects out_head_, out_body_ and the source to be in place, and resets only the sending
// position. The first flush runs on the calling thread, so an answer that the socket takes whole
// never goes through the poller.
std::shared_ptr<Exchange> Connection::start_write(OwnedConnection self, Next after) {
    self->after_write_ = after;
    self->out_sent_ = 0;
    self->piece_ = {};
    self->piece_unsent_ = 0;
    bool progressed = false;
    switch (self->flush(progressed)) {
        case Flush::done:
            return finish(std::move(self), after);
        case Flush::failed:
            return nullptr;
        case Flush::blocked:
            break;
    }
    // The client takes no more now: a worker sends the rest when the socket can take it.
    self->phase_ = Phase::write;
    const auto deadline = Clock::now() + self->core_->limits.write_timeout;
    return park(std::move(self), Interest::write, deadline);
}

// Resumes after a write wait. A wake-up that sends nothing keeps the deadline stored by park;
// otherwise repeated empty wake-ups could hold the connection open without end.
std::shared_ptr<Exchange> Connection::continue_write(OwnedConnection self) {
    bool progressed = false;
    switch (self->flush(progressed)) {
        case Flush::done: {
            const auto after = self->after_write_;
            return finish(std::move(self), after);
        }
        case Flush::failed:
            return nullptr;
        case Flush::blocked:
            break;
    }
    // A progress deadline: the client must take some bytes every write_timeout.
    auto deadline = progressed ? Clock::now() + self->core_->limits.write_timeout
                               : Clock::time_point(Clock::duration(self->deadline_.load()));
    return park(std::move(self), Interest::write, deadline);
}

// Sends head and body text first, then the source piece by piece. out_sent_ counts text bytes
// only, while source_left_ counts what the source still owes. All of it is kept in members, so a
// blocked call can be resumed by another thread.
Connection::Flush Connection::flush(bool& progressed) {
    for (;;) {
        const std::size_t text = out_head_.size() + out_body_.size();
        // The next piece is asked for only when the text and the previous piece are gone. The
        // source is told how many bytes of its last piece went unsent: of a 65536-byte piece with
        // 16384 taken, it hears 49152.
        if (out_sent_ >= text && piece_.empty() && source_left_ > 0) {
            auto piece = source_->next(std::exchange(piece_unsent_, 0));
            // The head has already promised a length, so a source that runs dry early cannot be
            // ended cleanly; the connection is given up instead.
            if (!piece || piece->empty()) return Flush::failed;
            // Cut to what is still owed, so that a source with more bytes than its length cannot
            // run into the next answer.
            piece_ = piece->substr(
                0, static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), source_left_)));
        }
        std::string_view parts[3];
        int count = 0;
        if (out_sent_ < out_head_.size()) {
            parts[count++] = std::string_view(out_head_).substr(out_sent_);
        }
        if (out_sent_ < text && !out_body_.empty()) {
            // With a 100-byte head and 130 bytes sent, the body goes on from its byte 30.
            auto from = out_sent_ > out_head_.size() ? out_sent_ - out_head_.size() : 0;
            parts[count++] = std::string_view(out_body_).substr(from);
        }
        if (!piece_.empty()) parts[count++] = piece_;
        if (count == 0) return Flush::done;
        auto sent = send_some(
            socket_, std::span<const std::string_view>(parts, static_cast<std::size_t>(count)));
        if (sent.status == IoStatus::blocked) {
            // A piece in the thread's room does not outlive this call: the source makes the
            // rest again when the socket can take it.
            if (source_ && source_->thread_room) {
                piece_unsent_ = piece_.size();
                piece_ = {};
            }
            return Flush::blocked;
        }
        if (sent.status != IoStatus::done) return Flush::failed;
        progressed = progressed || sent.bytes > 0;
        auto left = sent.bytes;
        // Splits the sent bytes between text and piece. With 300 bytes of text, 250 sent before
        // and 40 now, all 40 are text. Once the text is out, text_part is 0 and the whole count
        // shortens the piece and source_left_.
        auto text_part = std::min(left, text - std::min(out_sent_, text));
        out_sent_ += text_part;
        left -= text_part;
        piece_.remove_prefix(left);
        source_left_ -= left;
    }
}

// Clears the finished answer and chooses what follows. Dropping the source here releases it before
// the connection may sit idle.
std::shared_ptr<Exchange> Connection::finish(OwnedConnection self, Next next) {
    self->out_head_.clear();
    // clear() keeps the capacity for take_room, while the swap with an empty string gives the
    // memory back. The test is on capacity, not size, because capacity is what an idle connection
    // would hold on to.
    if (self->out_body_.capacity() <= kept_room_limit) {
        self->out_body_.clear();
    } else {
        std::string().swap(self->out_body_);
    }
    self->out_sent_ = 0;
    self->source_.reset();
    self->source_left_ = 0;
    self->piece_ = {};
    self->piece_unsent_ = 0;
    switch (next) {
        case Next::close:
            return nullptr;
        case Next::linger:
            // Ends the sending side, so the client sees the end of the answer while its own late
            // bytes are still accepted. phase_ must be linger before park, because park may serve
            // at once and has to reach discard.
            shutdown(self->socket_, Shutdown::send);
            self->phase_ = Phase::linger;
            self->buffer_.consume(self->buffer_.size());
            return park(std::move(self), Interest::read, Clock::now() + linger_time);
        case Next::next_request:
            break;
    }
    return wait_for_head(std::move(self));
}

// Reads and drops input until the client closes, the socket fails or the wait runs out.
std::shared_ptr<Exchange> Connection::discard(OwnedConnection self) {
    char sink[4096];
    for (;;) {
        auto got = receive_some(self->socket_, sink, sizeof sink);
        self->unread_ = false;
        if (got.status == IoStatus::done) continue;
        if (got.status == IoStatus::blocked) {
            // The deadline that finish set is used again, so more input from the client does not
            // prolong the linger.
            const auto deadline = Clock::time_point(Clock::duration(self->deadline_.load()));
            return park(std::move(self), Interest::read, deadline);
        }
        return nullptr;
    }
}

// Bytes of a body that was not read would be taken for the next head. A request with a body that
// is answered before the body is read therefore ends its connection, even if both sides asked to
// keep it.
bool Connection::reusable(const Exchange& exchange) const {
    return exchange.keep_alive && !exchange.close_after && (simple_head_ || parser_->is_done());
}

// Takes the connection out of the exchange and sends one final answer. The state check makes a
// second call do nothing. Interim codes below 200 and numbers above 999 go out as 500, as this
// must be a final three-digit status.
template <typename Headers>
void Connection::respond(Exchange& exchange, unsigned status, const Headers& headers,
                         std::string body, std::optional<BodySource> source) {
    if (exchange.state != ExchangeState::open || !exchange.connection) return;
    exchange.state = ExchangeState::answered;
    OwnedConnection self = std::move(exchange.connection);
    if (status < 200 || status > 999) status = 500;
    // Taken before the body is dropped below, so the head for a HEAD request is given the length
    // that the body would have had.
    const std::uint64_t length = source ? source->length : body.size();
    const bool close =
        write_head(self->out_head_, status, headers, static_cast<std::size_t>(length),
                   self->reusable(exchange), exchange.version);
    self->out_body_.clear();
    self->source_.reset();
    self->source_left_ = 0;
    if (!exchange.head_request && status_has_body(status)) {
        if (source) {
            // Pieces go out whole when the socket's buffer holds several: fewer sends, and
            // fewer wake-ups of the client.
            if (!self->send_room_raised_ && source->length >= large_answer) {
                set_send_buffer(self->socket_, large_answer_send_buffer);
                self->send_room_raised_ = true;
            }
            self->source_left_ = source->length;
            self->source_ = std::move(source);
        } else {
            self->out_body_ = std::move(body);
        }
    }
    // A short answer may finish at once and uncover a pipelined request. That request now holds
    // the connection, so it is delivered through the core for separate handling.
    auto next = start_write(std::move(self), close ? Next::linger : Next::next_request);
    if (next) exchange.core->deliver(std::move(next));
}

// --- Connection: blocking operations of the exchange's owner ---

bool Connection::send_blocking(const std::string_view* parts, int count) {
    std::string_view left[3];
    int used = 0;
    for (int i = 0; i < count && used < 3; ++i) {
        if (!parts[i].empty()) left[used++] = parts[i];
    }
    std::string_view* next = left;
    auto deadline = Clock::now() + core_->limits.write_timeout;
    while (used > 0) {
        auto sent = send_some(
            socket_, std::span<const std::string_view>(next, static_cast<std::size_t>(used)));
        if (sent.status == IoStatus::blocked) {
            if (!wait_for(socket_, Interest::write, deadline)) return false;
            continue;
        }
        if (sent.status != IoStatus::done) return false;
        // Any byte taken renews the deadline: it limits silence, not the whole answer.
        if (sent.bytes > 0) deadline = Clock::now() + core_->limits.write_timeout;
        auto taken = sent.bytes;
        // Skips the parts sent whole and trims the one cut short. For parts of 10, 5 and 20 bytes
        // with 12 taken, the first is dropped, the second keeps 3 bytes and the third is
        // untouched.
        while (used > 0 && taken >= next->size()) {
            taken -= next->size();
            ++next;
            --used;
        }
        if (used > 0) next->remove_prefix(taken);
    }
    return true;
}

// Adds one successful read to buffer_. The caller's deadline is not renewed here, so for read_body
// it bounds the whole body and not each gap between bytes. End of stream, error and time-out all
// return false.
bool Connection::receive_more(Clock::time_point deadline) {
    for (;;) {
        auto space = buffer_.prepare(body_read_chunk);
        auto got = receive_some(socket_, static_cast<char*>(space.data()), space.size());
        unread_ = got.status == IoStatus::done && got.bytes == space.size();
        if (got.status == IoStatus::done) {
            buffer_.commit(got.bytes);
            return true;
        }
        if (got.status != IoStatus::blocked) return false;
        if (!wait_for(socket_, Interest::read, deadline)) return false;
    }
}

// Feeds buffered and newly received bytes to the parser, which writes the body into a local
// string. Each failure sets close_after, because the rest of the body may still be on its way.
std::expected<std::string, BodyError> Connection::read_body(Exchange& exchange, std::size_t limit) {
    exchange.body_taken = true;
    if (simple_head_) return std::string{};
    auto& parser = *parser_;
    if (parser.is_done()) return std::string{};
    auto length = parser.content_length();
    // A declared length over the limit is refused before the interim answer goes out, so a waiting
    // client is not told to send a body that will be dropped. This check also bounds the reserve
    // below.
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
    // The parser now points at a local string. Every way out of the loop below resets the pointer,
    // or the parser would keep the address of a dead object.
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
                // Hands the connection on, and it may be freed or served elsewhere before this
                // returns. The result was therefore made first, and no member may be touched
                // afterwards. close_after is already set, so the connection is not reused.
                respond(exchange, 400, HeaderList{}, {}, std::nullopt);
                return result;
            }
            if (parser.is_done()) {
                parser.sink = nullptr;
                return body;
            }
        }
        // Needs new bytes when the buffer is empty or the parser could use nothing of it. When
        // some were used and some are left, the parser gets another turn first, without waiting on
        // the socket.
        if (used == 0 || buffer_.size() == 0) {
            if (!receive_more(deadline)) return fail(BodyError::read_failed);
        }
    }
}

// After one failure nothing more is sent, since part of the output may be missing on the wire.
// Writing zero bytes succeeds without counting as output, so release_taken can still answer with
// 500.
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

// Ends an exchange whose handler wrote raw bytes. State goes back to open for the 500 because
// respond ignores any other state.
void Connection::release_taken(Exchange& exchange) {
    if (!exchange.connection) return;
    if (exchange.bytes_written == 0 && !exchange.write_failed && !exchange.writer_closed) {
        // The handler took the connection and wrote nothing: the client still gets an answer.
        exchange.state = ExchangeState::open;
        return respond(exchange, 500, HeaderList{}, {}, std::nullopt);
    }
    exchange.state = ExchangeState::answered;
    OwnedConnection self = std::move(exchange.connection);
    // A failed write closes at once, as nothing is left to protect. A closed writer or an unread
    // body lingers so that the sent bytes arrive. Otherwise the connection goes on to its next
    // request.
    Next next = exchange.write_failed                                   ? Next::close
                : (exchange.writer_closed || !self->reusable(exchange)) ? Next::linger
                                                                        : Next::next_request;
    auto pipelined = finish(std::move(self), next);
    if (pipelined) exchange.core->deliver(std::move(pipelined));
}

// --- the exchange's operations ---

std::expected<std::string, BodyError> read_body(Exchange& exchange, std::size_t limit) {
    if (exchange.state != ExchangeState::open || exchange.body_taken || !exchange.connection) {
        return std::unexpected(BodyError::read_failed);
    }
    return exchange.connection->read_body(exchange, limit);
}

void respond(Exchange& exchange, unsigned status, const HeaderList& headers, std::string body) {
    Connection::respond(exchange, status, headers, std::move(body), std::nullopt);
}

void respond(Exchange& exchange, unsigned status, const HeaderList& headers, BodySource body) {
    Connection::respond(exchange, status, headers, {}, std::move(body));
}

void respond_prepared(Exchange& exchange, unsigned status, const PreparedHeaders& headers,
                      std::string body) {
    Connection::respond(exchange, status, headers, std::move(body), std::nullopt);
}

// Raw output needs the taken state, whereas respond needs open, so the two ways of answering
// cannot mix on one exchange.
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

// Lends out the string kept by finish, empty but with its capacity. A body built in it and passed
// to respond moves back into out_body_, so small answers can go on without a new allocation.
std::string take_body_room(Exchange& exchange) {
    if (exchange.state != ExchangeState::open || !exchange.connection) return {};
    return exchange.connection->take_room();
}

// Does nothing unless the exchange is in the taken state, so a call after the connection was
// released has no effect.
void release_taken(Exchange& exchange) {
    if (exchange.state != ExchangeState::taken) return;
    Connection::release_taken(exchange);
}

}  // namespace kestrane::http::detail
