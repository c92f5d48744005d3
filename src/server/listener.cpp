#include "server/listener.hpp"

#include <array>

namespace kestrane::server {

namespace {

constexpr auto port_candidates = [] {
    std::array<std::uint16_t, last_fixed_port - first_fixed_port + 2> ports{};
    for (std::uint16_t i = 0; first_fixed_port + i <= last_fixed_port; ++i) {
        ports[i] = static_cast<std::uint16_t>(first_fixed_port + i);
    }
    ports.back() = 0;  // the system's choice
    return ports;
}();

}  // namespace

std::shared_ptr<http::Server> bind_local_server() {
    return bind_local_server(port_candidates);
}

std::shared_ptr<http::Server> bind_local_server(std::span<const std::uint16_t> ports) {
    for (auto port : ports) {
        // Any failure (port taken, access denied, ...) moves on to the next candidate.
        if (auto server = http::Server::listen("127.0.0.1", port)) return std::move(*server);
    }
    return nullptr;
}

}  // namespace kestrane::server
