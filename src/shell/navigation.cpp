/*
 * Sorts the addresses the page asks for into those to load, those to hand to the system and those
 * to refuse. classify_navigation judges the address alone; decide_navigation and decide_new_window
 * add who is asking and attach a record to some refusals. The functions only compute a result from
 * the policy and the address: the caller acts on it and writes the record.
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
    if (path.size() >= 11 && path.starts_with("/__desktop/")) return true;
    // Calling an empty std::function throws, so without has_file only the two cases above are
    // local.
    if (!policy.has_file) return false;
    std::string candidate(path);
    if (policy.has_file(candidate)) return true;
    // Covers "/desktop/", found as "/desktop/index.html"; the last try covers the same address
    // without its final slash.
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
        // The tail is a view into url and must not outlive it.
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
        // For "/desktop/?unopened=a.dwg" the path is "/desktop/"; with no "?" or "#" the search
        // gives npos and the whole tail is kept.
        std::string_view path = tail->substr(0, tail->find_first_of("?#"));
        if (path.empty()) path = "/";
        if (is_local_page(policy, path)) return {Kind::allow, {}};
        // An own address the package lacks moves to the product's site with its query and
        // fragment: "/shop?x=1" is appended as it stands. An empty path became "/" and was allowed
        // above, so the tail starts with "/" here.
        return {Kind::open_outside, policy.product_site_url + std::string(*tail)};
    }

    if (is_outside_link(url)) return {Kind::open_outside, std::string(url)};
    return {Kind::refuse, {}};
}

bool frame_may_load(const NavigationPolicy& policy, std::string_view url) {
    return is_always_allowed(url) || own_tail(policy, url).has_value();
}

bool reaches_another_computer(std::string_view url) {
    const bool web_or_socket = url.starts_with("http://") || url.starts_with("https://") ||
                               url.starts_with("ws://") || url.starts_with("wss://");
    return web_or_socket && !base::is_loopback_url(url);
}

namespace {

// The kind stays at its default, refuse. A refused mailto: address gets no record.
PageDecision refusal_of(std::string_view url) {
    PageDecision decision;
    if (reaches_another_computer(url)) {
        decision.refusal = AttemptRecord{refused_attempt_kind, std::string(url)};
    }
    return decision;
}

}  // namespace

PageDecision decide_navigation(const NavigationPolicy& policy, std::string_view url,
                               platform::NavigationTarget target) {
    using Kind = PageDecision::Kind;
    switch (target) {
        case platform::NavigationTarget::top_level:
            break;
        case platform::NavigationTarget::frame:
            if (frame_may_load(policy, url)) return {Kind::load, {}, {}};
            return refusal_of(url);
        case platform::NavigationTarget::unknown:
            // decided_alike_in_frames calls back with top_level and frame, never unknown, so the
            // recursion ends. An https link to another host opens outside at top level but is
            // refused in a frame, so here it is refused.
            if (decided_alike_in_frames(policy, url)) {
                return decide_navigation(policy, url, platform::NavigationTarget::top_level);
            }
            return refusal_of(url);
    }
    NavigationVerdict verdict = classify_navigation(policy, url);
    switch (verdict.kind) {
        case NavigationVerdict::Kind::allow:
            return {Kind::load, {}, {}};
        case NavigationVerdict::Kind::open_outside:
            return {Kind::open_outside, std::move(verdict.outside_url), {}};
        case NavigationVerdict::Kind::refuse:
            break;
    }
    return refusal_of(url);
}

bool decided_alike_in_frames(const NavigationPolicy& policy, std::string_view url) {
    // Equality covers the url and the record as well as the kind.
    return decide_navigation(policy, url, platform::NavigationTarget::top_level) ==
           decide_navigation(policy, url, platform::NavigationTarget::frame);
}

PageDecision decide_new_window(const NavigationPolicy& policy, std::string_view url,
                               platform::Initiator initiator) {
    using Kind = PageDecision::Kind;
    NavigationVerdict verdict = classify_navigation(policy, url);
    switch (verdict.kind) {
        case NavigationVerdict::Kind::allow:
            // Among allowed addresses only the page's own start with "http"; about:, blob: and
            // data: get a window of their own.
            if (url.starts_with("http")) return {Kind::load_in_page, std::string(url), {}};
            return {Kind::load, {}, {}};
        case NavigationVerdict::Kind::open_outside:
            if (initiator == platform::Initiator::user) {
                return {Kind::open_outside, std::move(verdict.outside_url), {}};
            }
            return {Kind::refuse,
                    {},
                    AttemptRecord{script_window_kind, std::move(verdict.outside_url)}};
        case NavigationVerdict::Kind::refuse:
            break;
    }
    return refusal_of(url);
}

}  // namespace kestrane::shell
