/*
 * Maps a request head to a RouteDecision and does nothing else, so the order of the checks in
 * route_request is the policy. Checks on the raw head come first; then the path is split off and
 * decoded once, and later comparisons use the decoded text. Paths under "/__desktop/", apart from
 * the ping, go through the desktop_routes table, whose first matching row supplies the handler and
 * how it is run. Refusals are handlers too, so each decision has one to call.
 */
#include "server/route_request.hpp"

#include <charconv>

#include "base/ascii.hpp"
#include "base/loopback_url.hpp"
#include "base/utf8.hpp"
#include "server/desktop_api.hpp"
#include "server/dispatch.hpp"
#include "server/mesh_route.hpp"
#include "server/relay.hpp"

namespace kestrane::server {

namespace {

constexpr std::string_view desktop_prefix = "/__desktop/";
constexpr std::string_view static_methods = "GET, HEAD";
// Every method some route of this server takes, for "OPTIONS *".
constexpr std::string_view server_methods = "GET, HEAD, POST";

enum class Match { whole, prefix };

enum class Methods {
    any,
    all_but_post,
    listed,  // exactly those of allow
};

// A route under "/__desktop/": every one needs the token. A new endpoint is one row.
struct DesktopRoute {
    std::string_view path;
    Match match;
    Methods methods;
    std::string_view allow;  // what a 405 names; for all_but_post the methods that make sense
    Handler handler;
    bool own_thread = false;
    Handler busy = nullptr;
};

// The first matching row wins, so a prefix row must stand after any longer path that it would also
// cover. A row with own_thread set names a busy handler as well, for when no such thread is free.
constexpr DesktopRoute desktop_routes[] = {
    {"/__desktop/state", Match::whole, Methods::all_but_post, "GET, HEAD", answer_state},
    {"/__desktop/open-file", Match::whole, Methods::all_but_post, "GET, HEAD", hand_over_open_file},
    {"/__desktop/assistant", Match::whole, Methods::listed, "POST", change_assistant},
    {relay_route_prefix, Match::prefix, Methods::any, "", relay_route, true, refuse_busy_relay},
    {mesh_route_path, Match::whole, Methods::listed, "GET, HEAD, POST", mesh_route, true,
     refuse_busy_mesh},
};

// Compares whole entries and minds case, so neither "GE" nor "get" is found in "GET, HEAD". For
// "HEAD" the first pass compares "GET" and drops it with its comma and space; the second pass
// matches.
bool lists_method(std::string_view allow, std::string_view method) {
    while (!allow.empty()) {
        const auto comma = allow.find(',');
        if (allow.substr(0, comma) == method) return true;
        if (comma == std::string_view::npos) break;
        allow.remove_prefix(comma + 1);
        while (allow.starts_with(' ')) allow.remove_prefix(1);
    }
    return false;
}

bool takes_method(const DesktopRoute& route, std::string_view method) {
    switch (route.methods) {
        case Methods::any:
            return true;
        case Methods::all_but_post:
            return method != "POST";
        case Methods::listed:
            return lists_method(route.allow, method);
    }
    return false;
}

// The -1 for anything but a hex digit lets percent_decode_path leave a malformed escape as it
// stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The web view sends WebSocket connections through a proxy as absolute ws:// and wss:// targets.
bool is_proxy_target(std::string_view target) {
    return target.starts_with("http://") || target.starts_with("https://") ||
           target.starts_with("ws://") || target.starts_with("wss://");
}

// A request with two Host lines names no one host, and a fragment is never sent by a client:
// neither head can be read as meant.
bool is_malformed(const RequestHead& head) {
    int hosts = 0;
    for (const auto& header : head.headers) {
        if (base::equals_ignoring_case(header.name, "host")) ++hosts;
    }
    return hosts > 1 || head.target.find('#') != std::string_view::npos;
}

// "127.0.0.1:{port}" or "localhost:{port}", the names the page and the shell use.
bool names_this_server(std::string_view host, std::uint16_t port) {
    if (!host.starts_with("127.0.0.1:") && !host.starts_with("localhost:")) return false;
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
    // Both accepted prefixes are 10 characters long, so what follows is the port. It must read
    // exactly as to_chars writes it: for port 8080, "localhost:08080" is refused.
    return host.substr(10) == std::string_view(digits, static_cast<std::size_t>(end - digits));
}

void route_desktop(RouteDecision& decision, std::string_view method) {
    // Set before the lookup, so that the refusals of an unknown path or a wrong method ask for the
    // token too.
    decision.needs_token = true;
    for (const DesktopRoute& route : desktop_routes) {
        const bool here = route.match == Match::whole ? decision.path == route.path
                                                      : decision.path.starts_with(route.path);
        if (!here) continue;
        if (!takes_method(route, method)) {
            decision.handler = refuse_desktop_method;
            decision.allow = route.allow;
            return;
        }
        decision.handler = route.handler;
        decision.own_thread = route.own_thread;
        decision.busy = route.busy;
        return;
    }
    // Whole rows allow no trailing "/", and the relay's prefix includes its own, so
    // "/__desktop/state/" and "/__desktop/llm" both end here.
    decision.handler = refuse_unknown_desktop_path;
}

}  // namespace

std::string percent_decode_path(std::string_view raw_path) {
    if (raw_path.find('%') == std::string_view::npos) return base::to_valid_utf8(raw_path);
    std::string bytes;
    bytes.reserve(raw_path.size());
    for (std::size_t i = 0; i < raw_path.size(); ++i) {
        // An escape needs two characters after the "%": "%41" becomes "A" (4 * 16 + 1 = 65), while
        // "%zz" or a final "%4" stays as written. Output is not scanned again, so "%2541" gives
        // "%41".
        if (raw_path[i] == '%' && i + 2 < raw_path.size()) {
            const int high = hex_value(raw_path[i + 1]);
            const int low = hex_value(raw_path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(raw_path[i]);
    }
    // Checked only once all bytes are decoded, because one character can span several escapes, as
    // in "%C3%A9".
    return base::to_valid_utf8(bytes);
}

RouteDecision route_request(const RequestHead& head, std::uint16_t port) {
    RouteDecision decision;
    if (is_malformed(head)) {
        decision.handler = refuse_malformed;
        return decision;
    }
    const bool connect = head.method == "CONNECT";
    if (connect || is_proxy_target(head.target)) {
        decision.handler = refuse_proxy;
        // CONNECT is recorded whatever it names, an absolute URL only when it points away from
        // this computer; both are refused.
        decision.record_attempt = connect || !base::is_loopback_url(head.target);
        return decision;
    }

    if (!names_this_server(http::find_header(head.headers, "host").value_or(""), port)) {
        decision.handler = refuse_foreign_host;
        return decision;
    }

    if (head.target == "*") {
        decision.handler = head.method == "OPTIONS" ? answer_server_options : refuse_malformed;
        decision.allow = server_methods;
        return decision;
    }

    const auto question = head.target.find('?');
    // Split before decoding, so that an escaped "?" stays in the path: "/a%3Fb?c" gives the path
    // "/a?b" and the query "?c".
    decision.path = percent_decode_path(head.target.substr(0, question));
    if (question != std::string_view::npos) decision.query = head.target.substr(question);

    // Must come before the prefix test below, which would otherwise take the ping and demand the
    // token for it.
    if (decision.path == "/__desktop/ping") {
        decision.handler = answer_ping;
        decision.open_request = decision.query == "?open";
    } else if (decision.path.starts_with(desktop_prefix)) {
        route_desktop(decision, head.method);
    } else if (head.method != "GET" && head.method != "HEAD") {
        decision.handler = refuse_method;
        decision.allow = static_methods;
    } else {
        decision.handler = serve_static;
    }
    return decision;
}

}  // namespace kestrane::server
