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

void answer_mesh_probe(ServerContext&, http::Request& request) {
    respond_json(request, 404, {{"error", "unknown"}});
}

void run_mesh_request(ServerContext&, http::Request& request) {
    respond_json(request, 404, {{"error", "unknown"}});
}

}  // namespace kestrane::server
