#include "server/desktop_api.hpp"

#include "server/respond.hpp"

namespace kestrane::server {

// No desktop route exists yet: every path under "/__desktop/" is unknown.
void route_desktop_api(ServerContext&, http::Request& request, std::string_view, std::string_view) {
    respond_json(request, 404, {{"error", "unknown"}});
}

}  // namespace kestrane::server
