#include "server/route_request.hpp"

#include "base/loopback_url.hpp"
#include "base/utf8.hpp"

namespace kestrane::server {

namespace {

constexpr std::string_view desktop_prefix = "/__desktop/";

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

}  // namespace

std::string percent_decode_path(std::string_view raw_path) {
    std::string bytes;
    bytes.reserve(raw_path.size());
    for (std::size_t i = 0; i < raw_path.size(); ++i) {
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
    return base::to_valid_utf8(bytes);
}

RouteDecision route_request(const RequestHead& head, std::uint16_t port) {
    RouteDecision decision;
    const bool connect = head.method == "CONNECT";
    if (connect || is_proxy_target(head.target)) {
        decision.route = Route::proxy_refusal;
        decision.record_attempt = connect || !base::is_loopback_url(head.target);
        return decision;
    }

    const std::string_view host = head.host.value_or("");
    const std::string port_text = std::to_string(port);
    if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text) {
        decision.route = Route::foreign_host;
        return decision;
    }

    const auto question = head.target.find('?');
    decision.path = percent_decode_path(head.target.substr(0, question));
    if (question != std::string_view::npos) decision.query = head.target.substr(question);

    if (decision.path == "/__desktop/ping") {
        decision.route = Route::ping;
        decision.open_request = decision.query == "?open";
    } else if (decision.path.starts_with(relay_route_prefix)) {
        decision.route = Route::relay;
    } else if (decision.path == mesh_post_path && head.method == "POST") {
        decision.route = Route::mesh;
    } else if (decision.path.starts_with(desktop_prefix)) {
        decision.route = Route::desktop_api;
    } else if (head.method != "GET" && head.method != "HEAD") {
        decision.route = Route::method_not_allowed;
    } else {
        decision.route = Route::static_file;
    }
    return decision;
}

}  // namespace kestrane::server
