/*
 * Carries out a RouteDecision made beforehand: dispatch_request picks one of four outcomes, and
 * the handlers below build their answers from the decision's fields. Each branch either answers or
 * passes the request to one function that does, which keeps it to a single answer.
 */
#include "server/dispatch.hpp"

#include <string_view>
#include <utility>

#include "server/desktop_api.hpp"
#include "server/net_log.hpp"
#include "server/open_request.hpp"
#include "server/respond.hpp"
#include "server/static_files.hpp"
#include "server/window_activation.hpp"

namespace kestrane::server {

namespace {

constexpr std::string_view offline_refusal =
    "Kestrane's offline test: requests to other computers are refused.";

}  // namespace

RequestHead head_of(const http::Request& request) {
    return RequestHead{request.method(), request.target(), request.headers()};
}

void dispatch_request(ServerContext& context, http::Request request, const RouteDecision& decision,
                      ThreadCapacity capacity) {
    // The token comes before the capacity, so a stranger gets the same refusal whether or not
    // threads are left. With no thread left, a route that has its own busy answer uses it, and the
    // others get the plain 503.
    if (decision.needs_token && !comes_from_own_page(context, request)) {
        refuse_stranger(request);
    } else if (capacity == ThreadCapacity::exhausted && decision.busy != nullptr) {
        decision.busy(context, request, decision);
    } else if (capacity == ThreadCapacity::exhausted) {
        respond_text(request, 503, "busy");
    } else {
        decision.handler(context, request, decision);
    }
}

void refuse_malformed(ServerContext&, http::Request& request, const RouteDecision&) {
    respond_text(request, 400, "bad request");
}

void refuse_proxy(ServerContext& context, http::Request& request, const RouteDecision& decision) {
    if (decision.record_attempt) record_net_attempt(context, "window", request.target());
    respond_text(request, 403, offline_refusal);
}

void refuse_foreign_host(ServerContext&, http::Request& request, const RouteDecision&) {
    respond_text(request, 403, "not this address");
}

void answer_server_options(ServerContext&, http::Request& request, const RouteDecision& decision) {
    request.respond(200, {make_header("Allow", decision.allow)}, std::string());
}

void answer_ping(ServerContext& context, http::Request& request, const RouteDecision& decision) {
    // Both steps run before the answer, so a caller that receives "kestrane" knows they have
    // already been gone through. The open request is taken first, ahead of bringing the window
    // forward.
    if (decision.open_request) take_open_request(context);
    present_for_ping(context, request.header(activation_header));
    respond_text(request, 200, "kestrane");
}

void refuse_method(ServerContext&, http::Request& request, const RouteDecision& decision) {
    // HTTP requires a 405 to name the permitted methods in Allow.
    respond_text(request, 405, "method not allowed", {make_header("Allow", decision.allow)});
}

void serve_static(ServerContext& context, http::Request& request, const RouteDecision& decision) {
    serve_static_file(context, request, decision.path, decision.query);
}

}  // namespace kestrane::server
