#pragma once
// The token-guarded routes under "/__desktop/".
#include <string>
#include <string_view>

#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

void route_desktop_api(ServerContext& context, http::Request& request, std::string_view path,
                       std::string_view query);

// A relay request that finds every relay thread taken: the same token and origin check as
// route_desktop_api, then 503 "busy" in the service's error shape.
void refuse_busy_relay(ServerContext& context, http::Request& request);

// UTF-8 bytes with A-Z a-z 0-9 - . _ kept and every other byte as %XX (upper-case hex).
[[nodiscard]] std::string percent_encode_name(std::string_view name);

}  // namespace kestrane::server
