#pragma once
// Where a request goes, decided once from its head alone: no sockets, no files, no answer sent.
// The decision names the handler, whether it runs on a thread of its own and whether it needs
// the page's token; the worker pool and the dispatcher only carry it out.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

// Decoded paths under this go to the assistant relay.
inline constexpr std::string_view relay_route_prefix = "/__desktop/llm/";

struct RequestHead {
    std::string_view method;
    std::string_view target;  // exactly as on the request line
    const http::HeaderList& headers;
};

struct RouteDecision;
// Consumes the request's answer: exactly one answer goes out, here or in what it calls.
using Handler = void (*)(ServerContext& context, http::Request& request,
                         const RouteDecision& decision);

struct RouteDecision {
    Handler handler = nullptr;
    // Streams for as long as it takes on a thread of its own, never on a worker.
    bool own_thread = false;
    // What an own-thread route answers when every such thread is taken.
    Handler busy = nullptr;
    // Runs only for the page's own requests: this run's token, and the own origin if any.
    bool needs_token = false;
    std::string_view allow;       // the methods a 405 or "OPTIONS *" names
    bool record_attempt = false;  // a proxy request: the whole target is recorded as "window"
    bool open_request = false;    // the ping: the query is exactly "?open"
    std::string path;             // percent-decoded, from the ping on
    std::string query;            // "" or "?" and the raw text after the first "?"

    friend bool operator==(const RouteDecision&, const RouteDecision&) = default;
};

// In this order: malformed heads (two Host lines, "#" in the target), the proxy guard, the host
// guard, "OPTIONS *", the split at "?" and decoding, the ping, the desktop routes, the method
// check, the static files.
[[nodiscard]] RouteDecision route_request(const RequestHead& head, std::uint16_t port);

// Percent-decodes once; invalid UTF-8 in the result becomes U+FFFD.
[[nodiscard]] std::string percent_decode_path(std::string_view raw_path);

}  // namespace kestrane::server
