#pragma once
// Carries out what route_request decided: the token check, the answer of an own-thread route
// that finds no thread, and the handler. Also the answers of the screening steps.
#include "http/server.hpp"
#include "server/context.hpp"
#include "server/route_request.hpp"

namespace kestrane::server {

// Whether an own-thread route may still get its thread.
enum class ThreadCapacity {
    available,  // this thread may run the stream
    exhausted,  // every such thread is taken: the route's busy answer goes out
};

[[nodiscard]] RequestHead head_of(const http::Request& request);

// Answers the request as route_request decided for its head: exactly one answer, here or in the
// handler it calls.
void dispatch_request(ServerContext& context, http::Request request, const RouteDecision& decision,
                      ThreadCapacity capacity = ThreadCapacity::available);

// The screening answers, as handlers of the route table.
void refuse_malformed(ServerContext& context, http::Request& request, const RouteDecision&);
void refuse_proxy(ServerContext& context, http::Request& request, const RouteDecision& decision);
void refuse_foreign_host(ServerContext& context, http::Request& request, const RouteDecision&);
void answer_server_options(ServerContext& context, http::Request& request,
                           const RouteDecision& decision);
void answer_ping(ServerContext& context, http::Request& request, const RouteDecision& decision);
void refuse_method(ServerContext& context, http::Request& request, const RouteDecision& decision);
void serve_static(ServerContext& context, http::Request& request, const RouteDecision& decision);

}  // namespace kestrane::server
