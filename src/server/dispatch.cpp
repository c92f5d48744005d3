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
    return RequestHead{request.method(), request.target(), request.header("host")};
}

void dispatch_request(ServerContext& context, http::Request request, const RouteDecision& decision,
                      RelayCapacity relay) {
    switch (decision.route) {
        case Route::proxy_refusal:
            if (decision.record_attempt) record_net_attempt(context, "window", request.target());
            respond_text(request, 403, offline_refusal);
            return;
        case Route::foreign_host:
            respond_text(request, 403, "not this address");
            return;
        case Route::ping:
            if (decision.open_request) take_open_request(context);
            present_for_ping(context, request.header(activation_header));
            respond_text(request, 200, "kestrane");
            return;
        case Route::relay:
            if (relay == RelayCapacity::exhausted) {
                refuse_busy_relay(context, request);
                return;
            }
            route_desktop_api(context, request, decision.path, decision.query);
            return;
        case Route::mesh:
            if (relay == RelayCapacity::exhausted) {
                refuse_busy_relay(context, request);
                return;
            }
            route_desktop_api(context, request, decision.path, decision.query);
            return;
        case Route::desktop_api:
            route_desktop_api(context, request, decision.path, decision.query);
            return;
        case Route::method_not_allowed:
            respond_text(request, 405, "method not allowed");
            return;
        case Route::static_file:
            serve_static_file(context, request, decision.path, decision.query);
            return;
    }
}

}  // namespace kestrane::server
