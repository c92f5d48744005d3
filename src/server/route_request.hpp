#pragma once
// Where a request goes, decided from its head alone: no sockets, no files, no answer sent.
// The dispatcher answers the decision; the worker pool reads it to choose a relay thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::server {

// Decoded paths under this run on a relay thread of their own and go to the assistant relay.
inline constexpr std::string_view relay_route_prefix = "/__desktop/llm/";
inline constexpr std::string_view mesh_post_path = "/__desktop/mesh";

struct RequestHead {
    std::string_view method;
    std::string_view target;               // exactly as on the request line
    std::optional<std::string_view> host;  // the first "host" header
};

enum class Route {
    proxy_refusal,       // 403 with the offline-test sentence
    foreign_host,        // 403 "not this address"
    ping,                // 200 "kestrane", after the open-request hand-over when asked
    desktop_api,         // the token-guarded routes
    relay,               // a desktop API route too, streamed on a thread of its own
    mesh,                // POST to the STEP helper's route: the same, on a thread of its own
    method_not_allowed,  // 405
    static_file,
};

struct RouteDecision {
    Route route = Route::foreign_host;
    bool record_attempt = false;  // proxy_refusal: the whole target is recorded as "window"
    bool open_request = false;    // ping: the query is exactly "?open"
    std::string path;             // percent-decoded, from ping on
    std::string query;            // "" or "?" and the raw text after the first "?"

    friend bool operator==(const RouteDecision&, const RouteDecision&) = default;
};

// In this order: the proxy guard, the host guard, the split at "?" and decoding, the ping, the
// desktop API (the relay among it), the method check, the static files.
[[nodiscard]] RouteDecision route_request(const RequestHead& head, std::uint16_t port);

// Percent-decodes once; invalid UTF-8 in the result becomes U+FFFD.
[[nodiscard]] std::string percent_decode_path(std::string_view raw_path);

}  // namespace kestrane::server
