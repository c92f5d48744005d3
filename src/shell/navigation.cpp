#include "shell/navigation.hpp"

#include <array>
#include <string>

namespace kestrane::shell {

namespace {

bool is_local_page(const NavigationPolicy& policy, std::string_view path) {
    if (path == "/") return true;
    if (path.size() >= 11 && path.starts_with("/__desktop/")) return true;
    if (!policy.has_file) return false;
    std::string candidate(path);
    if (policy.has_file(candidate)) return true;
    if (policy.has_file(candidate + "index.html")) return true;
    return policy.has_file(candidate + "/index.html");
}

}  // namespace

bool is_outside_link(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:");
}

NavigationVerdict classify_navigation(const NavigationPolicy& policy, std::string_view url) {
    using Kind = NavigationVerdict::Kind;
    if (url.starts_with("about:") || url.starts_with("blob:") || url.starts_with("data:")) {
        return {Kind::allow, {}};
    }

    const std::string port = std::to_string(policy.port);
    const std::array<std::string, 2> bases = {"http://127.0.0.1:" + port,
                                              "http://localhost:" + port};
    for (const std::string& base : bases) {
        if (!url.starts_with(base)) continue;
        std::string_view tail = url.substr(base.size());
        // The base is the whole origin only where the authority ends: "…:47615@host/" names
        // another computer, "…:476150/" another port.
        if (!tail.empty() && tail.front() != '/' && tail.front() != '?' && tail.front() != '#') {
            continue;
        }
        std::string_view path = tail.substr(0, tail.find_first_of("?#"));
        if (path.empty()) path = "/";
        if (is_local_page(policy, path)) return {Kind::allow, {}};
        return {Kind::open_outside, policy.product_site_url + std::string(tail)};
    }

    if (is_outside_link(url)) return {Kind::open_outside, std::string(url)};
    return {Kind::refuse, {}};
}

}  // namespace kestrane::shell
