#include "server/relay.hpp"

#include <nlohmann/json.hpp>

#include "server/respond.hpp"

namespace kestrane::server {

// Stands in until the relay to the model service exists: every relayed request is unreachable.
void relay_assistant_request(ServerContext&, http::Request& request, std::string_view,
                             std::string_view) {
    respond_json(request, 502,
                 {{"error", {{"message", "unreachable"}, {"type", "api_error"}}}, {"type", "error"}});
}

}  // namespace kestrane::server
