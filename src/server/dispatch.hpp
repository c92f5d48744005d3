#pragma once
// The first screening and routing of every request: route_request decides, this answers.
#include "http/server.hpp"
#include "server/context.hpp"
#include "server/route_request.hpp"

namespace kestrane::server {

// What the answering side has for a relay decision.
enum class RelayCapacity {
    available,  // this thread may run the stream
    exhausted,  // every relay thread is taken: the page gets 503 "busy"
};

[[nodiscard]] RequestHead head_of(const http::Request& request);

// Answers the request as route_request decided for its head: exactly one answer, here or in the
// handler it calls.
void dispatch_request(ServerContext& context, http::Request request, const RouteDecision& decision,
                      RelayCapacity relay = RelayCapacity::available);

}  // namespace kestrane::server
