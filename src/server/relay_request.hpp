#pragma once
// How a page's model request becomes the request to the service: plain functions, no sockets.
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/server.hpp"
#include "server/assistant_settings.hpp"
#include "server/route_request.hpp"

namespace kestrane::server {

// The page's route prefix; the service path is what follows it, from its "/" on.
inline constexpr std::string_view relay_prefix =
    relay_route_prefix.substr(0, relay_route_prefix.size() - 1);

// The URL the service path is appended to; nothing for "custom" without a custom_url.
[[nodiscard]] std::optional<std::string> provider_base_url(const AssistantSettings& settings);

struct UpstreamRequest {
    std::string url;
    http::SecretHeaderList key_headers;  // "x-api-key", and "authorization" where it is sent
    http::HeaderList headers;            // the forwarded ones
};

// path: the page's decoded path, "/__desktop/llm/..."; query: "" or "?" and the raw query.
[[nodiscard]] std::optional<UpstreamRequest> build_upstream_request(
    const AssistantSettings& settings, std::string_view key, std::string_view path,
    std::string_view query, const http::HeaderList& page_headers);

// A JSON object body with a "model" member gets custom_model in it, written compactly with
// sorted members; every other body comes back unchanged.
[[nodiscard]] std::string apply_custom_model(std::string body, std::string_view custom_model);

[[nodiscard]] bool is_redirect_status(unsigned status);

// The request for the next hop of a redirect from current, or nothing when the Location
// cannot be followed. The key headers of first go along only while the hop stays on the
// origin of first's URL, so a redirect cannot hand the user's key to another host. Unless first
// went to this computer, the hop may only connect to a globally reachable address: a service
// cannot turn the relay against the program, the user's network or the provider's.
[[nodiscard]] std::optional<http::OutboundRequest> follow_redirect(
    const http::OutboundRequest& first, const http::OutboundRequest& current, unsigned status,
    std::string_view location);

// True when the URL's host is this computer's, both by the address guard's reading of the
// text and by the client's own parsing of it, so that no difference between the two parsers
// can send a request elsewhere.
[[nodiscard]] bool is_local_target(std::string_view url);

}  // namespace kestrane::server
