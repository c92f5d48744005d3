#pragma once
// The addresses of this computer's own server, built and recognised in one place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::base {

// "http://127.0.0.1:{port}": the origin the program's pages are served from.
[[nodiscard]] std::string loopback_origin(std::uint16_t port);
// "http://localhost:{port}": the other name of the same origin.
[[nodiscard]] std::string localhost_origin(std::uint16_t port);

// The authority of an absolute "http", "https", "ws" or "wss" URL (schemes in lower case only).
struct UrlAuthority {
    std::string_view scheme;               // without "://"
    std::string_view user_info;            // before the "@", empty when there is none
    std::string_view host;                 // an IPv6 literal keeps its brackets
    std::optional<std::string_view> port;  // digits only; empty when the URL ends the port at ":"
};

// Nothing for another scheme or an authority that is not well formed: a second "@", an
// unclosed "[", a port that is not all digits, an empty host, or a byte no authority holds.
[[nodiscard]] std::optional<UrlAuthority> parse_url_authority(std::string_view url);

// True only when the URL's real host, after any user-info and before any port, is "127.0.0.1"
// or "localhost" (case-sensitive).
[[nodiscard]] bool is_loopback_url(std::string_view url);

}  // namespace kestrane::base
