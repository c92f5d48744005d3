/*
 * Answers the routes under "/__desktop/" for the program's own page. route_desktop_api checks
 * token and origin before it looks at the path, so a stranger gets the same 403 for a known and an
 * unknown path. After that the relay prefix is tried, then the exact paths with their methods. The
 * file waiting to be opened is shared state: it is taken out under its lock and handed over at
 * most once.
 */
#include "server/desktop_api.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/file_descriptor.hpp"
#include "base/loopback_url.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "server/open_request.hpp"
#include "server/relay.hpp"
#include "server/respond.hpp"
#include "server/route_request.hpp"
#include "server/settings_endpoint.hpp"
#include "server/state_document.hpp"

namespace kestrane::server {

namespace {

// The double braces make an object with one member; a single pair would make an array of two
// strings.
nlohmann::json error_body(std::string_view code) {
    return {{"error", code}};
}

// Takes as long for a wrong token as for a right one: every byte of the expected token is
// compared whatever the given text is, so the time tells nothing about how much of it matched.
bool same_token(std::string_view given, std::string_view expected) {
    // Starts at 1 when the lengths differ, so "abcd" is refused for "abc" although all three
    // compared bytes match. volatile keeps the compiler from leaving the loop early once a
    // difference is known.
    volatile std::uint8_t difference = given.size() != expected.size() ? 1 : 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto g = static_cast<std::uint8_t>(i < given.size() ? given[i] : 0);
        difference = difference | (g ^ static_cast<std::uint8_t>(expected[i]));
    }
    return difference == 0;
}

bool comes_from_own_page(const ServerContext& context, const http::Request& request) {
    const auto token = request.header("x-desktop-token");
    // A server that somehow has no token accepts nobody, not everybody.
    if (!token || context.token.empty() || !same_token(*token, context.token)) return false;
    // A request without an Origin header passes on its token alone. When the header is there it
    // must match exactly, and a browser treats the two host spellings as different origins.
    if (const auto origin = request.header("origin")) {
        return *origin == base::loopback_origin(context.port) ||
               *origin == base::localhost_origin(context.port);
    }
    return true;
}

void hand_over_open_file(ServerContext& context, http::Request& request) {
    std::optional<std::filesystem::path> path;
    {
        // Taking and clearing in one step under the lock means two requests at once cannot both
        // get the file. The lock is released before the disk is read.
        std::lock_guard lock(context.pending_open.lock);
        path = std::exchange(context.pending_open.value, std::nullopt);
    }
    std::optional<std::string> content;
    if (path) content = base::read_regular_file(*path);  // a FIFO would block the worker
    // Covers both no waiting file and a failed read. Past this point path is set, because content
    // is filled only from it.
    if (!content) {
        respond_json(request, 404, error_body("no file"));
        return;
    }
    const std::string name =
        percent_encode_name(base::to_valid_utf8(file_name_of(base::generic_utf8_of(*path))));
    request.respond(200,
                    {make_header("Content-Type", "application/octet-stream"),
                     make_header("Cache-Control", "no-store"), make_header("X-File-Name", name)},
                    std::move(*content));
}

}  // namespace

std::string percent_encode_name(std::string_view name) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(name.size());
    for (char c : name) {
        // char may be signed, and a negative value would index outside hex below. With the cast,
        // the bytes C3 A9 of "é" become "%C3%A9": C3 >> 4 is 12, giving 'C', and C3 & 0F is 3.
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
        if (kept) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

void refuse_busy_relay(ServerContext& context, http::Request& request) {
    // Checked here too, so that a stranger is not told that the relay is busy.
    if (!comes_from_own_page(context, request)) {
        respond_json(request, 403, error_body("not allowed"));
        return;
    }
    send_assistant_error(request, contract::RelayError::busy);
}

void route_desktop_api(ServerContext& context, http::Request& request, std::string_view path,
                       std::string_view query) {
    if (!comes_from_own_page(context, request)) {
        respond_json(request, 403, error_body("not allowed"));
        return;
    }
    // Relay paths leave here with whatever method they carry, before the method tests below.
    if (path.starts_with(relay_route_prefix)) {
        relay_assistant_request(context, request, path, query);
        return;
    }
    const bool post = request.method() == "POST";
    if (path == "/__desktop/state" && !post) {
        respond_json(request, 200, build_state_document(context));
    } else if (path == "/__desktop/open-file" && !post) {
        hand_over_open_file(context, request);
    } else if (path == "/__desktop/assistant" && post) {
        update_assistant(context, request);
    } else {
        // A known path with the wrong method ends here as well, for example a POST to the state
        // path.
        respond_json(request, 404, error_body("unknown"));
    }
}

}  // namespace kestrane::server
