#pragma once
// One client connection. Ownership is described in engine.hpp; the short form: a connection is
// always held by exactly one OwnedConnection (a thread's, an Exchange's, or the poller's while
// it is armed). The operations that may hand a connection on take its OwnedConnection by value:
// once one returns, the caller has nothing left to touch.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/engine_state.hpp"
#include "http/exchange.hpp"
#include "http/poller.hpp"
#include "http/request_parser.hpp"
#include "http/socket.hpp"

namespace kestrane::http::detail {

class Connection {
  public:
    Connection(Core& core, Socket socket);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Registers a new connection in one of the pollers and parks it waiting for its first head
    // (or returns that head, when it came at once).
    [[nodiscard]] static std::shared_ptr<Exchange> start(Core& core, Socket socket);
    // Serves the event the owner took: reads a head, sends more of an answer, or discards.
    // Returns a request (which holds the connection) when a head is complete.
    [[nodiscard]] static std::shared_ptr<Exchange> serve(OwnedConnection connection, bool hang_up);

    // Under the registry lock, by the sweeper or stop(): a parked connection is condemned; the
    // poller's pending wait for it ends, and its next owner frees it.
    bool condemn();
    [[nodiscard]] Hold hold() const { return link_.hold.load(std::memory_order_acquire); }
    [[nodiscard]] Clock::rep deadline() const { return deadline_.load(std::memory_order_relaxed); }
    // Since when it waits for a head without having any byte of one; no_deadline if it does not.
    [[nodiscard]] Clock::rep idle_since() const {
        return idle_since_.load(std::memory_order_relaxed);
    }
    // Since when it waits for the rest of a head it has begun; no_deadline if it does not.
    [[nodiscard]] Clock::rep head_since() const {
        return head_since_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] const Socket& socket() const { return socket_; }
    [[nodiscard]] Core& core() const { return *core_; }
    [[nodiscard]] PollLink& link() { return link_; }
    void close_socket() { socket_.reset(); }

    // --- operations of the exchange that holds the connection ---
    // Headers: a HeaderList or PreparedHeaders (instantiated in connection.cpp only).
    template <typename Headers>
    static void respond(Exchange& exchange, unsigned status, const Headers& headers,
                        std::string body, std::optional<BodySource> source);
    static void release_taken(Exchange& exchange);
    // The room the last answer's body left (empty once taken).
    std::string take_room() { return std::move(out_body_); }
    std::expected<std::string, BodyError> read_body(Exchange& exchange, std::size_t limit);
    bool write_raw(Exchange& exchange, const std::string_view* parts, int count);

  private:
    enum class Phase { head, write, linger };
    enum class Next { next_request, linger, close };
    enum class Flush { done, blocked, failed };
    enum class Parsed { need_more, head, bad_request, too_large };

    static std::shared_ptr<Exchange> read_head(OwnedConnection self);
    static std::shared_ptr<Exchange> wait_for_head(OwnedConnection self);
    static std::shared_ptr<Exchange> after_parse(OwnedConnection self, Parsed parsed);
    static std::shared_ptr<Exchange> make_exchange(OwnedConnection self);
    static std::shared_ptr<Exchange> start_write(OwnedConnection self, Next after);
    static std::shared_ptr<Exchange> continue_write(OwnedConnection self);
    static std::shared_ptr<Exchange> finish(OwnedConnection self, Next next);
    static std::shared_ptr<Exchange> answer_error(OwnedConnection self, unsigned status);
    static std::shared_ptr<Exchange> discard(OwnedConnection self);
    // Hands the connection to its poller (or frees it when the engine stops). When readiness
    // came while it was held, it is served again at once, which may complete a head.
    static std::shared_ptr<Exchange> park(OwnedConnection self, Interest interest,
                                          Clock::time_point deadline);

    Parsed parse_buffered();
    Flush flush(bool& progressed);
    void reset_parser();
    bool send_blocking(const std::string_view* parts, int count);
    bool receive_more(Clock::time_point deadline);
    [[nodiscard]] bool reusable(const Exchange& exchange) const;

    Core* core_;  // outlives the connection (engine_state.hpp)
    Socket socket_;
    PollLink link_;
    std::atomic<Clock::rep> deadline_{no_deadline};
    std::atomic<Clock::rep> idle_since_{no_deadline};
    std::atomic<Clock::rep> head_since_{no_deadline};

    // The owner's state.
    Phase phase_ = Phase::head;
    boost::beast::flat_buffer buffer_;
    // The general parser, made when a head is not read in one pass (head_scan.hpp).
    std::optional<RequestParser> parser_;
    // A head read in one pass: what it said, and that no body follows.
    bool simple_head_ = false;
    std::string simple_method_;
    std::string simple_target_;
    HeaderList simple_headers_;
    int simple_version_ = 11;
    bool simple_keep_alive_ = true;
    bool head_started_ = false;
    Clock::time_point head_deadline_{};
    Clock::time_point idle_deadline_{};
    std::size_t head_bytes_ = 0;
    // The last read filled all the room it had: the socket may hold more. Its poller reports
    // only bytes that arrive later, so the connection reads on before it parks for reading.
    bool unread_ = false;

    // What is left of the answer being sent: head and body text, then the source's pieces.
    std::string out_head_;
    std::string out_body_;  // between answers: the room kept for the next body
    std::size_t out_sent_ = 0;
    std::optional<BodySource> source_;
    std::uint64_t source_left_ = 0;
    std::string_view piece_;
    // Of a thread-room source's last piece, what the socket did not take (BodySource).
    std::size_t piece_unsent_ = 0;
    // A large answer has asked the system for a send buffer of its own size (socket.hpp).
    bool send_room_raised_ = false;
    Next after_write_ = Next::close;
};

}  // namespace kestrane::http::detail
