#pragma once
// One request on one connection, shared by Request, ConnectionWriter and StreamedAnswer.
// Beast-free: the connection it points to is defined in connection.hpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/poller.hpp"
#include "http/server.hpp"

namespace kestrane::http::detail {

struct Core;  // engine_state.hpp

enum class ExchangeState { open, answered, taken };

struct Exchange {
    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // The engine's state, alive while the exchange is (its connection needs it).
    std::shared_ptr<Core> core;
    // The connection while this exchange owns it; null once the answer has been handed to the
    // layer (another thread may own the connection from then on). An exchange dropped before it
    // was answered (the server stopped) closes its connection.
    OwnedConnection connection;
    std::string method;
    std::string target;
    HeaderList headers;
    int version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
    bool keep_alive = true;
    bool expect_continue = false;
    bool head_request = false;

    ExchangeState state = ExchangeState::open;
    bool body_taken = false;   // read_body ran once
    bool close_after = false;  // the connection cannot carry another request
    std::uint64_t bytes_written = 0;
    bool write_failed = false;
    bool writer_closed = false;
};

// The operations below run on the thread that holds the exchange. Reading a body and writing
// on a taken connection block, each against a deadline from ServerLimits; respond() never
// waits for the client: what the socket does not take now is sent later by a worker.
[[nodiscard]] std::expected<std::string, BodyError> read_body(Exchange& exchange,
                                                              std::size_t limit);
void respond(Exchange& exchange, unsigned status, const HeaderList& headers, std::string body);
void respond(Exchange& exchange, unsigned status, const HeaderList& headers, BodySource body);
void respond_prepared(Exchange& exchange, unsigned status, const PreparedHeaders& headers,
                      std::string body);
[[nodiscard]] bool write_raw(Exchange& exchange, std::string_view bytes);
// One writev of up to three parts on a taken connection (a chunk's size line, piece, CRLF).
[[nodiscard]] bool write_raw_parts(Exchange& exchange, std::string_view a, std::string_view b,
                                   std::string_view c);
// An empty string with the room of the connection's last answer body (Request::body_room).
[[nodiscard]] std::string take_body_room(Exchange& exchange);
// The taken connection's writer went: reuse the connection or close it.
void release_taken(Exchange& exchange);

}  // namespace kestrane::http::detail
