#pragma once
// Which addresses the page may load itself, which go to the user's browser or mail program, and
// which are refused.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrane::shell {

struct NavigationVerdict {
    enum class Kind { allow, open_outside, refuse };
    Kind kind = Kind::refuse;
    std::string outside_url;  // what to hand to the system, for open_outside

    friend bool operator==(const NavigationVerdict&, const NavigationVerdict&) = default;
};

struct NavigationPolicy {
    std::uint16_t port = 0;
    // Whether the package holds a file at exactly this path.
    std::function<bool(std::string_view path)> has_file;
    std::string product_site_url;  // an https origin without a final "/"
};

[[nodiscard]] NavigationVerdict classify_navigation(const NavigationPolicy& policy,
                                                    std::string_view url);

// Web and mail links, the only kinds ever handed to the system.
[[nodiscard]] bool is_outside_link(std::string_view url);

}  // namespace kestrane::shell
