#pragma once
// One request on one connection, shared by Request and ConnectionWriter. Beast-free: the
// connection it points to is defined in engine.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/server.hpp"

namespace kestrane::http::detail {

class Connection;

enum class ExchangeState { open, answered, taken };

struct Exchange {
    std::shared_ptr<Connection> connection;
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

// The operations below run on the thread that holds the exchange (a worker); they block, each
// against a deadline from ServerLimits.
[[nodiscard]] std::expected<std::string, BodyError> read_body(Exchange& exchange,
                                                              std::size_t limit);
void respond(Exchange& exchange, unsigned status, const HeaderList& headers, std::string body);
[[nodiscard]] bool write_raw(Exchange& exchange, std::string_view bytes);
// The taken connection's writer went: reuse the connection or close it.
void release_taken(Exchange& exchange);

}  // namespace kestrane::http::detail
