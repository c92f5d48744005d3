#pragma once
// Answers GET and HEAD from the package.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/server.hpp"
#include "pak/package.hpp"
#include "server/context.hpp"

namespace kestrane::server {

// The prepared answers of every path that names an entry (context.hpp).
[[nodiscard]] StaticAnswers prepare_static_answers(const pak::Package& package);

void serve_static_file(ServerContext& context, http::Request& request, std::string_view path,
                       std::string_view query);

[[nodiscard]] std::string_view content_type_for(std::string_view package_path);
[[nodiscard]] http::HeaderList collect_rule_headers(const std::vector<pak::HeaderRule>& rules,
                                                    std::string_view path);
[[nodiscard]] bool path_matches(std::string_view pattern, std::string_view path);
// An HTTP range can count back from the end, as bytes=-500 does, so it can be resolved only
// against the length.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(
    std::string_view value, std::uint64_t length);

}  // namespace kestrane::server
