// Where no STEP helper is built, the route answers that it is not there.
#include "server/mesh_route.hpp"

#include "server/respond.hpp"

namespace kestrane::server {

std::optional<MeshHelper> find_mesh_helper(const std::optional<std::filesystem::path>&) {
    return std::nullopt;
}

unsigned running_mesh_helpers() {
    return 0;
}

void mesh_route(ServerContext&, http::Request& request, const RouteDecision&) {
    respond_json(request, 404, {{"error", "unknown"}});
}

void refuse_busy_mesh(ServerContext&, http::Request& request, const RouteDecision&) {
    respond_json(request, 404, {{"error", "unknown"}});
}

}  // namespace kestrane::server
