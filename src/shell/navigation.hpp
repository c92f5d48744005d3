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

// A frame inside the page loads only the page's own addresses (a page the package lacks shows
// the server's answer) and about:, blob: and data:. Nothing a frame asks for is handed to the
// system or sent to the product's site.
[[nodiscard]] bool frame_may_load(const NavigationPolicy& policy, std::string_view url);

// Whether a frame's navigation to url is decided as the top-level document's is: it is not only
// where the top-level document would hand the address to the system.
[[nodiscard]] bool decided_alike_in_frames(const NavigationPolicy& policy, std::string_view url);

// Web and mail links, the only kinds ever handed to the system.
[[nodiscard]] bool is_outside_link(std::string_view url);

}  // namespace kestrane::shell
