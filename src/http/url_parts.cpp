/*
 * Cuts URLs into their parts as plain text, decoding nothing. One lenient parser accepts any
 * string; split_url then applies the strict rules for http and https and derives host, port and
 * request path. The origin and host lookups read its result, and reference resolution calls it on
 * the base before merging and again on the finished text, so both must pass the same rules.
 */
#include "http/url_parts.hpp"

#include "base/ascii.hpp"
#include "http/client.hpp"

namespace kestrane::http {

namespace {

// An absent part differs from an empty one: "/a?" has the query "", "/a" has none.
struct Reference {
    std::optional<std::string> scheme, authority, query, fragment;
    std::string path;
};

Reference parse_reference(std::string_view text) {
    Reference ref;
    // The colon counts only with text before it and no slash, question mark or hash earlier:
    // "a/b:c" stays a path, "h:80" has the scheme "h".
    if (const auto end = text.find_first_of(":/?#");
        end != std::string_view::npos && end > 0 && text[end] == ':') {
        ref.scheme = base::to_ascii_lower(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto end = text.find_first_of("/?#");
        ref.authority = std::string(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    // The fragment is cut before the query, since a question mark after the hash belongs to it:
    // "/a#b?c" has no query.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        ref.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (const auto mark = text.find('?'); mark != std::string_view::npos) {
        ref.query = std::string(text.substr(mark + 1));
        text = text.substr(0, mark);
    }
    ref.path = std::string(text);
    return ref;
}

// Moves segments to the output and drops the last one at each "..": "/a/b/../c" builds "/a/b",
// falls back to "/a" and ends as "/a/c". With nothing left to drop, "/../a" gives "/a".
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const auto slash = output.rfind('/');
            output.resize(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Searching from 1 skips the segment's own slash, so each round consumes at least one
            // character and the loop ends.
            const auto next = input.find('/', input.front() == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.remove_prefix(next == std::string_view::npos ? input.size() : next);
        }
    }
    return output;
}

}  // namespace

namespace detail {

std::optional<UrlParts> split_url(std::string_view url) {
    // What a request line or a Host header could not carry is refused, as the libcurl client does.
    for (const char c : url) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and refused
        // here.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    }
    const Reference parts = parse_reference(url);
    if (!parts.scheme || (*parts.scheme != "http" && *parts.scheme != "https") ||
        !parts.authority) {
        return std::nullopt;
    }
    UrlParts result;
    result.secure = *parts.scheme == "https";
    result.scheme = *parts.scheme;
    std::string_view authority = *parts.authority;
    // User info goes first, or the colon in "u:p@h:81" would be taken for the port's.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port_text;
    // Colons inside the brackets belong to the address, so the port is looked for after them:
    // "[::1]:81" connects to "::1" on 81.
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        result.host = std::string(authority.substr(0, close + 1));
        result.connect_host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() != ':') return std::nullopt;
        if (!authority.empty()) port_text = authority.substr(1);
    } else {
        const auto colon = authority.find(':');
        result.host = std::string(authority.substr(0, colon));
        result.connect_host = result.host;
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (result.connect_host.empty()) return std::nullopt;
    unsigned port = result.secure ? 443 : 80;
    if (!port_text.empty()) {
        port = 0;
        for (const char digit : port_text) {
            // Testing port before adding a digit keeps it at 655359 at most, so it cannot wrap;
            // 65536 itself is caught after the loop.
            if (digit < '0' || digit > '9' || port > 65535) return std::nullopt;
            port = port * 10 + static_cast<unsigned>(digit - '0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
    }
    result.port = static_cast<std::uint16_t>(port);
    result.authority = result.host;
    if (port != (result.secure ? 443u : 80u)) result.authority += ":" + std::to_string(port);
    result.path_and_query = parts.path.empty() ? "/" : parts.path;
    if (parts.query) result.path_and_query += "?" + *parts.query;
    return result;
}

}  // namespace detail

std::optional<UrlOrigin> url_origin(std::string_view url) {
    auto parts = detail::split_url(url);
    if (!parts) return std::nullopt;
    return UrlOrigin{parts->scheme, base::to_ascii_lower(parts->host), std::to_string(parts->port)};
}

std::optional<std::string> url_host(std::string_view url) {
    auto parts = detail::split_url(url);
    if (!parts) return std::nullopt;
    return parts->host;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    // This ensures that b has a scheme and an authority, so t.scheme is set when it is
    // dereferenced below.
    if (!detail::split_url(base)) return std::nullopt;
    const Reference b = parse_reference(base);
    const Reference r = parse_reference(reference);
    Reference t;
    if (r.scheme) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        t.scheme = b.scheme;
        if (r.authority) {
            t.authority = r.authority;
            t.path = remove_dot_segments(r.path);
            t.query = r.query;
        } else {
            t.authority = b.authority;
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path.front() == '/') {
                    t.path = remove_dot_segments(r.path);
                } else {
                    const auto slash = b.path.rfind('/');
                    // The reference replaces what follows the base's last slash: "/a/b" and "../c"
                    // merge to "/a/../c", then "/c". An empty base path needs the added slash, or
                    // "c" would run into the host.
                    const std::string merged =
                        (b.authority && b.path.empty())
                            ? "/" + r.path
                            : b.path.substr(0, slash == std::string::npos ? 0 : slash + 1) + r.path;
                    t.path = remove_dot_segments(merged);
                }
                t.query = r.query;
            }
        }
        t.fragment = r.fragment;
    }
    std::string text = *t.scheme + ":";
    if (t.authority) text += "//" + *t.authority;
    text += t.path.empty() && t.authority ? "/" : t.path;
    if (t.query) text += "?" + *t.query;
    if (t.fragment) text += "#" + *t.fragment;
    // A reference can bring its own scheme or characters that split_url refuses: "mailto:x" ends
    // here with no result.
    if (!detail::split_url(text)) return std::nullopt;
    return text;
}

}  // namespace kestrane::http
