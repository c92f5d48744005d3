#pragma once
// The token-guarded routes under "/__desktop/": the check the dispatcher makes before any of
// them, and their handlers (route_request's table says which path and method reach which).
#include <string>
#include <string_view>

#include "http/server.hpp"
#include "server/context.hpp"
#include "server/route_request.hpp"

namespace kestrane::server {

// This run's token, and the own origin when the request names one.
[[nodiscard]] bool comes_from_own_page(const ServerContext& context, const http::Request& request);
// 403 {"error":"not allowed"}.
void refuse_stranger(http::Request& request);

void answer_state(ServerContext& context, http::Request& request, const RouteDecision&);
void hand_over_open_file(ServerContext& context, http::Request& request, const RouteDecision&);
void change_assistant(ServerContext& context, http::Request& request, const RouteDecision&);
// 404 {"error":"unknown"}.
void refuse_unknown_desktop_path(ServerContext& context, http::Request& request,
                                 const RouteDecision&);
// A route's path with a method it does not take: 405 with Allow, {"error":"unknown"}.
void refuse_desktop_method(ServerContext& context, http::Request& request,
                           const RouteDecision& decision);

// UTF-8 bytes with A-Z a-z 0-9 - . _ kept and every other byte as %XX (upper-case hex).
[[nodiscard]] std::string percent_encode_name(std::string_view name);

}  // namespace kestrane::server
