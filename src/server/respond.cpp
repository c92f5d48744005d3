/*
 * Turns a handler's text, JSON value or redirect target into one call of request.respond with the
 * fixed headers in place, and reads request bodies up to a limit. The fixed headers are built by
 * make_header, which swaps out what cannot be sent as a header line; extra ones follow them as
 * passed in.
 */
#include "server/respond.hpp"

#include <string>
#include <utility>

#include "base/header_rules.hpp"

namespace kestrane::server {

// A value such as "a", CR, LF, "B: c" would begin a header line of its own if it were sent, so the
// whole header, name included, gives way to the marker and the answer still goes out.
http::Header make_header(std::string_view name, std::string_view value) {
    if (!base::is_header_name(name) || !base::is_plain_header_value(value)) return {"X-Bad", "1"};
    return {std::string(name), std::string(value)};
}

void respond_text(http::Request& request, unsigned status, std::string_view text,
                  const http::HeaderList& extra) {
    http::HeaderList headers{make_header("Content-Type", "text/plain; charset=utf-8"),
                             make_header("Cache-Control", "no-store")};
    headers.insert(headers.end(), extra.begin(), extra.end());
    request.respond(status, headers, std::string(text));
}

void respond_json(http::Request& request, unsigned status, const nlohmann::json& value,
                  const http::HeaderList& extra) {
    // nlohmann::json keeps object members in a std::map, so they come out in ascending byte
    // order; text that is not UTF-8 is written with U+FFFD instead of throwing.
    std::string body;
    try {
        body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        // Still valid JSON: a client that parses the body gets null, under the status the caller
        // chose.
        body = "null";
    }
    http::HeaderList headers{make_header("Content-Type", "application/json; charset=utf-8"),
                             make_header("Cache-Control", "no-store"),
                             make_header("X-Content-Type-Options", "nosniff")};
    headers.insert(headers.end(), extra.begin(), extra.end());
    request.respond(status, headers, std::move(body));
}

void respond_redirect(http::Request& request, std::string_view location) {
    request.respond(302,
                    {make_header("Location", location), make_header("Cache-Control", "no-store")},
                    std::string());
}

std::optional<std::string> read_body_limited(http::Request& request, std::size_t limit) {
    auto body = request.read_body(limit);
    // From here on the caller cannot tell a body that was too long from one that could not be
    // read.
    if (!body) return std::nullopt;
    return std::move(*body);
}

}  // namespace kestrane::server
