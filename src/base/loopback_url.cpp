/*
 * Splits a URL into the parts of its authority and compares the host with two exact loopback
 * names. The parser takes the scheme, cuts the authority at the first slash, question mark or
 * hash, then peels off user-info, host and port in that order. A loopback name elsewhere in the
 * URL therefore does not count as the host. The parts are views into the caller's URL, which must
 * outlive them.
 */
#include "base/loopback_url.hpp"

#include <algorithm>
#include <array>

namespace kestrane::base {

namespace {

constexpr std::array<std::string_view, 4> schemes = {"http", "https", "ws", "wss"};

// Letters, digits and the characters RFC 3986 allows in an authority besides "@", ":", "[" and "]".
bool is_authority_byte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool all_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string loopback_origin(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string localhost_origin(std::uint16_t port) {
    return "http://localhost:" + std::to_string(port);
}

std::optional<UrlAuthority> parse_url_authority(std::string_view url) {
    UrlAuthority parsed;
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    parsed.scheme = url.substr(0, separator);
    if (std::ranges::find(schemes, parsed.scheme) == schemes.end()) return std::nullopt;

    const std::string_view rest = url.substr(separator + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        // For the authority "localhost:80@other", user_info becomes "localhost:80" and the host
        // "other", so the URL is not taken for loopback.
        parsed.user_info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const bool user_info_ok = std::ranges::all_of(
            parsed.user_info, [](char c) { return c == ':' || is_authority_byte(c); });
        if (!user_info_ok || authority.find('@') != std::string_view::npos) return std::nullopt;
    }

    std::string_view after_host;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parsed.host = authority.substr(0, close + 1);
        // The closing bracket stands at index 1 or later, so the host has at least two bytes and
        // the subtraction cannot wrap.
        const std::string_view inside = parsed.host.substr(1, parsed.host.size() - 2);
        const bool literal_ok = !inside.empty() && std::ranges::all_of(inside, [](char c) {
            return c == ':' || c == '.' || is_authority_byte(c);
        });
        if (!literal_ok) return std::nullopt;
        after_host = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (parsed.host.empty() || !std::ranges::all_of(parsed.host, is_authority_byte)) {
            return std::nullopt;
        }
        // The colon stays at the front of after_host, so "localhost:" gives a port that is present
        // but empty, while "localhost" gives none.
        after_host = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }

    if (!after_host.empty()) {
        if (after_host.front() != ':' || !all_digits(after_host.substr(1))) return std::nullopt;
        parsed.port = after_host.substr(1);
    }
    return parsed;
}

bool is_loopback_url(std::string_view url) {
    const auto authority = parse_url_authority(url);
    return authority && (authority->host == "127.0.0.1" || authority->host == "localhost");
}

}  // namespace kestrane::base
