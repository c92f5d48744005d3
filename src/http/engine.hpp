#pragma once
// The I/O side of the server: listening socket, accepting, reading request heads, the queue.
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "http/exchange.hpp"
#include "http/server.hpp"

namespace kestrane::http::detail {

class Engine {
  public:
    virtual ~Engine() = default;
    [[nodiscard]] virtual std::uint16_t port() const = 0;
    // Null once the engine has stopped.
    [[nodiscard]] virtual std::shared_ptr<Exchange> receive() = 0;
    virtual void stop() = 0;
};

[[nodiscard]] std::expected<std::unique_ptr<Engine>, std::error_code> start_engine(
    std::string_view address, std::uint16_t port, const ServerLimits& limits);

}  // namespace kestrane::http::detail
