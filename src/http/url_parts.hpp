#pragma once
// URLs as the Windows client takes them apart (what it connects to and what it asks for), and
// references resolved against them, in place of the URL parser libcurl gives the Linux client.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::http::detail {

struct UrlParts {
    bool secure = false;         // https
    std::string scheme;          // lower case
    std::string host;            // as written; an IPv6 address in its brackets
    std::string connect_host;    // the same without brackets
    std::uint16_t port = 0;      // explicit or the scheme's
    std::string authority;       // host and port as the Host header gives them
    std::string path_and_query;  // "/" at least; no fragment
};

// Only http and https URLs.
[[nodiscard]] std::optional<UrlParts> split_url(std::string_view url);

}  // namespace kestrane::http::detail
