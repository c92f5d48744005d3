/*
 * Shapes what the relay sends to the model service. build_upstream_request joins the URL and sets
 * the key and the forwarded headers, apply_custom_model swaps the model name in a JSON body, and
 * follow_redirect derives the next hop from the first request and the current one. The key travels
 * in lists apart from the ordinary headers, so each hop can carry or omit it. The functions keep
 * no state between calls.
 */
#include "server/relay_request.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/json_depth.hpp"
#include "base/json_text.hpp"
#include "base/loopback_url.hpp"
#include "build_settings.hpp"
#include "server/outbound_address.hpp"

namespace kestrane::server {

namespace {

// The page's headers pass only if named here; a cookie or an authorization header from the page is
// not copied.
constexpr std::array<std::string_view, 4> forwarded_headers = {
    "content-type", "accept", "anthropic-version", "anthropic-beta"};

constexpr std::array<std::string_view, 2> key_headers = {"x-api-key", "authorization"};

// Deeper JSON than this is forwarded as it came: writing it out again recurses once per level.
constexpr std::size_t max_rewrite_depth = 512;

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
    for (auto candidate : names) {
        if (base::equals_ignoring_case(name, candidate)) return true;
    }
    return false;
}

}  // namespace

// An empty custom URL gives none, which callers treat as no service. A provider name other than
// "custom" and "deepseek" falls through to the last line.
std::optional<std::string> provider_base_url(const AssistantSettings& settings) {
    if (settings.provider == "custom") {
        if (settings.custom_url.empty()) return std::nullopt;
        return settings.custom_url;
    }
    if (settings.provider == "deepseek") return std::string(build::deepseek_base_url);
    return std::string(build::anthropic_base_url);
}

std::optional<UpstreamRequest> build_upstream_request(const AssistantSettings& settings,
                                                      std::string_view key, std::string_view path,
                                                      std::string_view query,
                                                      const http::HeaderList& page_headers) {
    auto base = provider_base_url(settings);
    if (!base) return std::nullopt;

    std::string_view service_path =
        path.starts_with(relay_prefix) ? path.substr(relay_prefix.size()) : path;
    UpstreamRequest upstream;
    upstream.url = std::move(*base);
    upstream.url += service_path;
    // Appended without a separator, so a query that is not empty has to bring its own "?".
    upstream.url += query;

    upstream.key_headers.emplace_back("x-api-key", base::WipedString(key));
    const bool is_anthropic = settings.provider != "custom" && settings.provider != "deepseek";
    if (!is_anthropic) {
        base::WipedString bearer;
        // 7 is the length of "Bearer "; with the full size reserved, appending the key does not
        // outgrow the buffer.
        bearer.reserve(7 + key.size());
        bearer.append("Bearer ").append(key);
        upstream.key_headers.emplace_back("authorization", std::move(bearer));
    }

    for (auto name : forwarded_headers) {
        for (const auto& header : page_headers) {
            if (is_one_of(header.name, std::array{name})) {
                upstream.headers.push_back({std::string(name), header.value});
                // The first header of a name wins and repeats are left out; the name goes out as
                // spelled in the list.
                break;
            }
        }
    }
    return upstream;
}

// Gives the body back as it came when it is not a JSON object with a "model" member; a missing
// member is not added. A rewritten body is serialized anew, so its spacing and member order may
// differ.
std::string apply_custom_model(std::string body, std::string_view custom_model) {
    if (base::has_bom_or_nul(body) || base::position_deeper_than(body, max_rewrite_depth)) {
        return body;
    }
    try {
        auto value = nlohmann::json::parse(body);
        if (!value.is_object() || !value.contains("model")) return body;
        value["model"] = std::string(custom_model);
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        // Reached when parsing fails and also when dump() meets invalid UTF-8; the body itself was
        // only read, so it is still whole.
        return body;
    }
}

bool is_redirect_status(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<http::OutboundRequest> follow_redirect(const http::OutboundRequest& first,
                                                     const http::OutboundRequest& current,
                                                     unsigned status, std::string_view location) {
    if (!is_redirect_status(status)) return std::nullopt;
    // Resolved against the current hop, not the first: after a move to another host, a Location of
    // "/v2/x" stays on that host.
    auto url = http::resolve_url(current.url, location);
    if (!url) return std::nullopt;

    http::OutboundRequest next;
    next.url = std::move(*url);
    next.method = current.method;
    next.body = current.body;
    // As browsers do: 303 turns everything but HEAD into a GET, 301 and 302 only a POST.
    const bool to_get = (status == 303 && current.method != "HEAD" && current.method != "GET") ||
                        ((status == 301 || status == 302) && current.method == "POST");
    // 307 and 308 keep both method and body, so a POST is sent again in full.
    if (to_get) {
        next.method = "GET";
        next.body.reset();
    }

    // Compared with the first request, not the previous hop: on a chain A, B, A the key is left
    // off at B and sent again at A. A URL without an origin gets no key.
    const auto first_origin = http::url_origin(first.url);
    const bool same_origin = first_origin && first_origin == http::url_origin(next.url);
    if (same_origin) next.secret_headers = first.secret_headers;
    if (!is_local_target(first.url)) {
        next.may_connect = [](const sockaddr* address, std::size_t length) {
            return is_global_address(address, length);
        };
    }
    for (const auto& header : first.headers) {
        // The key may travel only in secret_headers, which the origin test above governs.
        if (is_one_of(header.name, key_headers)) continue;
        // Measured against the first request, so once a hop has dropped the body, content-type
        // stays off the later hops too.
        const bool body_dropped = first.body && !next.body;
        if (body_dropped &&
            is_one_of(header.name, std::array<std::string_view, 1>{"content-type"})) {
            continue;
        }
        next.headers.push_back(header);
    }
    return next;
}

// Being a loopback URL is not enough: the host must also be exactly one of the two names below.
bool is_local_target(std::string_view url) {
    if (!base::is_loopback_url(url)) return false;
    auto host = http::url_host(url);
    // A URL the client cannot parse is never sent, so it leads nowhere.
    if (!host) return true;
    return *host == "127.0.0.1" || *host == "localhost";
}

}  // namespace kestrane::server
