#pragma once
// The token-guarded routes under "/__desktop/".
#include <string>
#include <string_view>

#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

void route_desktop_api(ServerContext& context, http::Request& request, std::string_view path,
                       std::string_view query);

// UTF-8 bytes with A-Z a-z 0-9 - . _ kept and every other byte as %XX (upper-case hex).
[[nodiscard]] std::string percent_encode_name(std::string_view name);

}  // namespace kestrane::server
