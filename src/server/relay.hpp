#pragma once
// Relays the page's model requests to the chosen service with the key added, streaming the answer.
#include <string_view>

#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

void relay_assistant_request(ServerContext& context, http::Request& request, std::string_view path,
                             std::string_view query);

}  // namespace kestrane::server
