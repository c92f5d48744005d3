#pragma once
// First screening and routing of every request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

void dispatch_request(ServerContext& context, http::Request request);

// Percent-decodes once; invalid UTF-8 in the result becomes U+FFFD.
[[nodiscard]] std::string percent_decode_path(std::string_view raw_path);

// The file name, the last component of the path (trailing "/" skipped); empty when there is none:
// a root, or a path ending in "." or "..".
[[nodiscard]] std::string_view file_name_of(std::string_view path);

// The page that opens a drawing file of this type, if the package holds its product.
[[nodiscard]] std::optional<std::string> page_for_file(const std::vector<std::string>& products,
                                                       std::string_view path);

[[nodiscard]] bool is_loopback_url(std::string_view url);

// Takes over a file to open: pending_open, then a navigation when the window exists.
void accept_open_request(ServerContext& context, std::string_view path);

}  // namespace kestrane::server
