#pragma once
// The desktop's STEP reader: POST /__desktop/mesh takes a STEP file's bytes and answers, chunked
// as it comes, the stream of base/mesh_records.hpp that the sandboxed helper kestrane-mesh writes;
// GET /__desktop/mesh tells the page the route is there, what it reads and its limit.
// The POST runs on a thread of its own (never a worker's), which owns the helper for as long as
// it runs: the helper ends with the request, whether it finished, failed or the page went away.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "http/server.hpp"
#include "server/context.hpp"
#include "server/route_request.hpp"

namespace kestrane::server {

inline constexpr std::string_view mesh_route_path = "/__desktop/mesh";
inline constexpr std::size_t mesh_body_limit = std::size_t{512} << 20;
// Helpers running at once; another request is answered 503 "busy".
inline constexpr unsigned max_mesh_helpers = 4;
// The page hears from the route at least this often, so that it learns soon when the page left.
inline constexpr std::chrono::milliseconds mesh_quiet_interval{500};

// The helper's limits unless the program sets others.
inline constexpr std::uint64_t mesh_address_space = std::uint64_t{8} << 30;
inline constexpr std::chrono::seconds mesh_processor_time{600};
inline constexpr std::chrono::minutes mesh_wall_time{10};

// kestrane-mesh beside the running program, with the default limits; none when it is not there.
[[nodiscard]] std::optional<MeshHelper> find_mesh_helper(
    const std::optional<std::filesystem::path>& executable);

// The route's row: GET and HEAD ask whether it is there, POST reads a file. Runs after the token
// and origin check of every desktop route, on a thread of its own.
void mesh_route(ServerContext& context, http::Request& request, const RouteDecision& decision);
// Every thread of its kind is taken: 503 "busy", and the page reads the file itself.
void refuse_busy_mesh(ServerContext& context, http::Request& request,
                      const RouteDecision& decision);

// Helpers the process runs now (for the tests).
[[nodiscard]] unsigned running_mesh_helpers();

}  // namespace kestrane::server
