#pragma once
// Relays the page's model requests to the chosen service with the key added, streaming the answer.
#include <string_view>

#include "contract.hpp"
#include "http/server.hpp"
#include "server/context.hpp"
#include "server/route_request.hpp"

namespace kestrane::server {

// One of the relay's own refusals, in the error shape of the first provider's API. Only the codes
// of the contract exist, so the pages have a sentence for every refusal the relay can send.
void send_assistant_error(http::Request& request, contract::RelayError error);

void relay_assistant_request(ServerContext& context, http::Request& request, std::string_view path,
                             std::string_view query);

// The route table's relay handler, and its answer when every relay thread is taken (503 "busy"
// in the service's error shape).
void relay_route(ServerContext& context, http::Request& request, const RouteDecision& decision);
void refuse_busy_relay(ServerContext& context, http::Request& request, const RouteDecision&);

}  // namespace kestrane::server
