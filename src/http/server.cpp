/*
 * Wraps the engine's exchanges in owning handles, so that a connection goes back or is cut off
 * when its handle is destroyed. Server::receive() turns the next exchange into a Request, which is
 * either answered through the detail::respond functions or gives its connection to a
 * ConnectionWriter. A StreamedAnswer adds chunked framing on top of such a writer. Request and
 * writer share one Exchange, whose state and closing flags carry decisions between them. A handle
 * without an exchange, as after a move, does nothing.
 */
#include "http/server.hpp"

#include <charconv>
#include <utility>

#include "http/engine.hpp"
#include "http/exchange.hpp"
#include "http/response_head.hpp"

namespace kestrane::http {

// The view points into the list's own string, so it holds only while that header is unchanged.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (detail::iequals(header.name, name)) return std::string_view(header.value);
    }
    return std::nullopt;
}

// --- ConnectionWriter ---

ConnectionWriter::ConnectionWriter(std::shared_ptr<detail::Exchange> exchange)
    : exchange_(std::move(exchange)) {}

ConnectionWriter::ConnectionWriter(ConnectionWriter&&) noexcept = default;

// The connection held so far is released before the other is taken over; otherwise it would never
// go back to the server.
ConnectionWriter& ConnectionWriter::operator=(ConnectionWriter&& other) noexcept {
    if (this != &other) {
        if (exchange_) detail::release_taken(*exchange_);
        exchange_ = std::move(other.exchange_);
    }
    return *this;
}

// A moved-from writer has no exchange, so each taken connection is released once, by its last
// holder.
ConnectionWriter::~ConnectionWriter() {
    if (exchange_) detail::release_taken(*exchange_);
}

bool ConnectionWriter::write(std::string_view bytes) {
    return exchange_ && detail::write_raw(*exchange_, bytes);
}

// --- StreamedAnswer ---

StreamedAnswer::StreamedAnswer(StreamedAnswer&&) noexcept = default;

// An unfinished answer is cut off before it is replaced. The source is marked ended, so its
// destructor has nothing left to close.
StreamedAnswer& StreamedAnswer::operator=(StreamedAnswer&& other) noexcept {
    if (this != &other) {
        if (!ended_) close();
        writer_ = std::move(other.writer_);
        bodiless_ = other.bodiless_;
        failed_ = other.failed_;
        ended_ = std::exchange(other.ended_, true);
    }
    return *this;
}

StreamedAnswer::~StreamedAnswer() {
    if (!ended_) close();
}

bool StreamedAnswer::write(std::string_view piece) {
    if (ended_ || failed_ || !writer_.exchange_) return false;
    // An empty piece must not be framed: its size line would be 0, which marks the end of a
    // chunked body.
    if (bodiless_ || piece.empty()) return true;
    // A 64-bit size needs at most 16 hex digits, so digits and CRLF fit. A piece of 300 bytes gets
    // the line "12c".
    char size_line[24];
    auto end = std::to_chars(size_line, size_line + 20, piece.size(), 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    if (!detail::write_raw_parts(*writer_.exchange_, std::string_view(size_line, end), piece,
                                 "\r\n")) {
        failed_ = true;
    }
    return !failed_;
}

// Cuts the bytes into framed chunks in one buffer and sends that once: 10 bytes with chunk_size 4
// become chunks of 4, 4 and 2.
bool StreamedAnswer::write_chunks(std::string_view bytes, std::size_t chunk_size) {
    // A chunk_size of 0 also goes out as one chunk; below it would divide by zero and the loop
    // would never advance.
    if (bytes.size() <= chunk_size || chunk_size == 0) return write(bytes);
    if (ended_ || failed_ || !writer_.exchange_) return false;
    if (bodiless_) return true;
    // Each thread keeps its buffer between calls, so later answers reuse the room already
    // allocated.
    thread_local std::string framed;
    framed.clear();
    // An upper bound, so the appends do not reallocate: framing takes at most 16 digits and two
    // CRLFs, 20 bytes a chunk. For 10 bytes in chunks of 4 it reserves 10 + 3 * 24 = 82.
    framed.reserve(bytes.size() + (bytes.size() / chunk_size + 1) * 24);
    while (!bytes.empty()) {
        const auto piece = bytes.substr(0, chunk_size);
        bytes.remove_prefix(piece.size());
        char size_line[24];
        auto end = std::to_chars(size_line, size_line + 20, piece.size(), 16).ptr;
        *end++ = '\r';
        *end++ = '\n';
        framed.append(size_line, end);
        framed += piece;
        framed += "\r\n";
    }
    if (!detail::write_raw(*writer_.exchange_, framed)) failed_ = true;
    return !failed_;
}

// Ends the body with the zero-size chunk, unless the answer has no body. After a failed write the
// connection is marked for closing instead, since the client's framing is incomplete.
void StreamedAnswer::finish() {
    if (ended_) return;
    ended_ = true;
    if (!writer_.exchange_) return;
    if (failed_) {
        writer_.close();
    } else if (!bodiless_ && !writer_.write("0\r\n\r\n")) {
        failed_ = true;
    }
    // Assigning an empty writer releases the connection now, not when the answer object is
    // destroyed.
    writer_ = ConnectionWriter(nullptr);
}

void StreamedAnswer::close() {
    if (ended_) return;
    ended_ = true;
    // The mark must be set before the writer is dropped on the next line, because the release
    // happens there.
    writer_.close();
    writer_ = ConnectionWriter(nullptr);
}

// Only sets a flag; the connection stays open until the writer releases it.
void ConnectionWriter::close() {
    if (exchange_) exchange_->writer_closed = true;
}

// --- Request ---

namespace {
// The accessors return references, so a request without an exchange needs objects that outlive it.
const std::string empty_text;
const HeaderList empty_headers;
}  // namespace

Request::Request(std::shared_ptr<detail::Exchange> exchange) : exchange_(std::move(exchange)) {}

Request::Request(Request&&) noexcept = default;

// The request being overwritten is answered with a 500 first, as if it had been destroyed.
Request& Request::operator=(Request&& other) noexcept {
    if (this != &other) {
        if (exchange_) detail::respond(*exchange_, 500, {}, std::string());
        exchange_ = std::move(other.exchange_);
    }
    return *this;
}

Request::~Request() {
    // No request goes unanswered: a handler that answered nothing gets a 500 sent for it.
    if (exchange_) detail::respond(*exchange_, 500, {}, std::string());
}

const std::string& Request::method() const {
    return exchange_ ? exchange_->method : empty_text;
}

const std::string& Request::target() const {
    return exchange_ ? exchange_->target : empty_text;
}

const HeaderList& Request::headers() const {
    return exchange_ ? exchange_->headers : empty_headers;
}

std::expected<std::string, BodyError> Request::read_body(std::size_t limit) {
    if (!exchange_) return std::unexpected(BodyError::read_failed);
    return detail::read_body(*exchange_, limit);
}

std::string Request::body_room() {
    return exchange_ ? detail::take_body_room(*exchange_) : std::string();
}

// The exchange is kept after answering, so the destructor calls detail::respond() for answered
// requests too; that one answer goes out rests on that function.
void Request::respond(unsigned status, const HeaderList& headers, std::string body) {
    if (exchange_) detail::respond(*exchange_, status, headers, std::move(body));
}

void Request::respond_prepared(unsigned status, const PreparedHeaders& headers, std::string body) {
    if (exchange_) detail::respond_prepared(*exchange_, status, headers, std::move(body));
}

void Request::respond_pieces(unsigned status, const HeaderList& headers, BodySource body) {
    if (exchange_) detail::respond(*exchange_, status, headers, std::move(body));
}

// Takes the connection, sends the head and returns the answer ready for chunks. If the connection
// was already taken or answered, or the head could not be sent, the result starts as failed and
// its writes return false.
StreamedAnswer Request::respond_streamed(unsigned status, const HeaderList& headers,
                                         std::string_view reason) {
    const bool bodiless = method() == "HEAD" || !detail::status_has_body(status);
    auto writer = take_connection();
    if (!writer.exchange_) return StreamedAnswer(std::move(writer), bodiless, true);
    auto& exchange = *writer.exchange_;
    if (status < 200 || status > 999) status = 500;
    auto head = detail::build_streamed_head(
        status, headers, !exchange.close_after && exchange.keep_alive, exchange.version, reason);
    // The builder can decide on closing by itself; the exchange has to agree with what the head
    // told the client.
    if (head.close) exchange.close_after = true;
    bool sent = writer.write(head.text);
    return StreamedAnswer(std::move(writer), bodiless, !sent);
}

// Succeeds once per request: the state leaves open here, so a second call gets an empty writer.
// The request keeps its share of the exchange, and method() and headers() still work afterwards.
ConnectionWriter Request::take_connection() {
    if (!exchange_ || exchange_->state != detail::ExchangeState::open) {
        return ConnectionWriter(nullptr);
    }
    exchange_->state = detail::ExchangeState::taken;
    return ConnectionWriter(exchange_);
}

// --- Server ---

struct Server::Impl {
    std::unique_ptr<detail::Engine> engine;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because deleting Impl needs its full type, which the header only declares.
Server::~Server() = default;

base::Result<std::shared_ptr<Server>> Server::listen(std::string_view address, std::uint16_t port,
                                                     ServerLimits limits) {
    auto engine = detail::start_engine(address, port, limits);
    if (!engine) {
        // An address that does not parse is no system call's failure: it has no errno to carry.
        const std::error_code& error = engine.error();
        // A port in use arrives in the system category and keeps its errno; an error of the
        // generic category, such as invalid_argument, becomes invalid with 0.
        const bool from_system = error.category() == std::system_category();
        base::Error failed{from_system ? base::ErrorCode::system : base::ErrorCode::invalid,
                           "listening on " + std::string(address) + ":" + std::to_string(port) +
                               ": " + error.message(),
                           from_system ? error.value() : 0};
        return std::unexpected(std::move(failed));
    }
    auto impl = std::make_unique<Impl>();
    impl->engine = std::move(*engine);
    // The constructor is private, out of reach of std::make_shared.
    return std::shared_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
    return impl_->engine->port();
}

std::optional<Request> Server::receive() {
    auto exchange = impl_->engine->receive();
    // No exchange means the server has stopped, which is how a serving thread's loop learns to
    // end.
    if (!exchange) return std::nullopt;
    return Request(std::move(exchange));
}

void Server::stop() {
    impl_->engine->stop();
}

}  // namespace kestrane::http
