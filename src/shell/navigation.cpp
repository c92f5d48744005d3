/*
 * Decides from the text of an address alone whether the page loads it, the system gets it or it is
 * refused. The order of checks matters: the page's own origin is tested before outside links,
 * because its addresses are http too and would otherwise go to the browser. Frames use the same
 * origin test but skip the look into the package.
 */
#include "shell/navigation.hpp"

#include <array>
#include <optional>
#include <string>

#include "base/loopback_url.hpp"

namespace kestrane::shell {

namespace {

bool is_local_page(const NavigationPolicy& policy, std::string_view path) {
    if (path == "/") return true;
    // Let through without asking the package, which need not hold files for these paths.
    if (path.size() >= 11 && path.starts_with("/__desktop/")) return true;
    // Calling an empty std::function would throw, so without a lookup no package page counts as
    // local.
    if (!policy.has_file) return false;
    std::string candidate(path);
    if (policy.has_file(candidate)) return true;
    // With a file /cad/index.html, this line finds it for /cad/ and the next one for /cad.
    if (policy.has_file(candidate + "index.html")) return true;
    return policy.has_file(candidate + "/index.html");
}

// What follows the page's own origin in url; nothing when url is not on it. The base is the whole
// origin only where the authority ends: "…:47615@host/" names another computer, "…:476150/"
// another port.
std::optional<std::string_view> own_tail(const NavigationPolicy& policy, std::string_view url) {
    const std::array<std::string, 2> bases = {base::loopback_origin(policy.port),
                                              base::localhost_origin(policy.port)};
    for (const std::string& base : bases) {
        if (!url.starts_with(base)) continue;
        const std::string_view tail = url.substr(base.size());
        if (tail.empty() || tail.front() == '/' || tail.front() == '?' || tail.front() == '#') {
            return tail;
        }
    }
    return std::nullopt;
}

bool is_always_allowed(std::string_view url) {
    return url.starts_with("about:") || url.starts_with("blob:") || url.starts_with("data:");
}

}  // namespace

bool is_outside_link(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:");
}

NavigationVerdict classify_navigation(const NavigationPolicy& policy, std::string_view url) {
    using Kind = NavigationVerdict::Kind;
    if (is_always_allowed(url)) return {Kind::allow, {}};

    if (const auto tail = own_tail(policy, url)) {
        // For /a.html?x=1#t the path is /a.html. With neither mark, find_first_of gives npos and
        // the whole tail is taken.
        std::string_view path = tail->substr(0, tail->find_first_of("?#"));
        if (path.empty()) path = "/";
        if (is_local_page(policy, path)) return {Kind::allow, {}};
        // The full tail is kept, query and fragment included; its leading slash joins it to the
        // site's origin.
        return {Kind::open_outside, policy.product_site_url + std::string(*tail)};
    }

    if (is_outside_link(url)) return {Kind::open_outside, std::string(url)};
    return {Kind::refuse, {}};
}

bool frame_may_load(const NavigationPolicy& policy, std::string_view url) {
    return is_always_allowed(url) || own_tail(policy, url).has_value();
}

bool decided_alike_in_frames(const NavigationPolicy& policy, std::string_view url) {
    // An own address missing from the package gives false: the top-level page sends it outside,
    // while a frame may load it.
    return classify_navigation(policy, url).kind != NavigationVerdict::Kind::open_outside;
}

}  // namespace kestrane::shell
