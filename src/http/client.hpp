#pragma once
// The shared outbound HTTP client (libcurl), created once at start-up.
#include <expected>
#include <memory>
#include <string>

namespace kestrane::http {

class Agent;

[[nodiscard]] std::expected<std::shared_ptr<Agent>, std::string> create_http_agent();

}  // namespace kestrane::http
