#pragma once
// Relays the page's model requests to the chosen service with the key added, streaming the answer.
#include <string_view>

#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

// An error answer in the shape of the first provider's API.
void send_assistant_error(http::Request& request, unsigned status, std::string_view type,
                          std::string_view message);

void relay_assistant_request(ServerContext& context, http::Request& request, std::string_view path,
                             std::string_view query);

}  // namespace kestrane::server
