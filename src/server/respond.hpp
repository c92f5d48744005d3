#pragma once
// The answers every server part shares.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/server.hpp"

namespace kestrane::server {

// A header as given, or "X-Bad: 1" when name or value is not plain printable ASCII.
[[nodiscard]] http::Header make_header(std::string_view name, std::string_view value);

// text/plain; charset=utf-8, Cache-Control no-store, then the extra headers.
void respond_text(http::Request& request, unsigned status, std::string_view text,
                  const http::HeaderList& extra = {});

// Compact JSON, members sorted by name; no-store and nosniff, then the extra headers.
void respond_json(http::Request& request, unsigned status, const nlohmann::json& value,
                  const http::HeaderList& extra = {});

// 302 with Location, no-store, empty body.
void respond_redirect(http::Request& request, std::string_view location);

// The whole body, or nothing when more than limit bytes arrived or reading failed.
[[nodiscard]] std::optional<std::string> read_body_limited(http::Request& request,
                                                           std::size_t limit);

}  // namespace kestrane::server
