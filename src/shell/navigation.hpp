#pragma once
// Which addresses the page may load itself, which go to the user's browser or mail program, and
// which are refused.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.hpp"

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

// Web and mail links, the only kinds ever handed to the system.
[[nodiscard]] bool is_outside_link(std::string_view url);

// A web or WebSocket address whose host is not this computer's: refused, it is what the offline
// test records.
[[nodiscard]] bool reaches_another_computer(std::string_view url);

// The kinds of line the offline test writes for the page's requests.
inline constexpr std::string_view refused_attempt_kind = "window";
inline constexpr std::string_view clicked_link_kind = "link (a click, not opened in the test)";
inline constexpr std::string_view script_window_kind = "new window (by script, not opened)";

struct AttemptRecord {
    std::string_view kind;
    std::string target;

    friend bool operator==(const AttemptRecord&, const AttemptRecord&) = default;
};

// What one navigation or new-window request of the page comes to.
struct PageDecision {
    enum class Kind {
        load,          // the web view goes on: the navigation, or a new window of its own
        load_in_page,  // no new window; the main page goes to url instead
        open_outside,  // url goes to the system (open_outside); the web view loads nothing
        refuse,        // nothing happens
    };
    Kind kind = Kind::refuse;
    std::string url;
    std::optional<AttemptRecord> refusal;  // written in offline test mode

    friend bool operator==(const PageDecision&, const PageDecision&) = default;
};

// The top-level document follows classify_navigation. A frame loads only what frame_may_load
// allows. A navigation whose document is not known may be a frame's, so it is refused. Every
// refusal of an address of another computer is recorded, whatever the target.
[[nodiscard]] PageDecision decide_navigation(const NavigationPolicy& policy, std::string_view url,
                                             platform::NavigationTarget target);

// Whether a navigation to url comes to the same for the top-level document as for a frame, so
// that the document need not be asked which one navigates.
[[nodiscard]] bool decided_alike_in_frames(const NavigationPolicy& policy, std::string_view url);

// New windows follow classify_navigation, except that a script alone opens nothing outside: a
// page could otherwise start the browser at load, or in a loop.
[[nodiscard]] PageDecision decide_new_window(const NavigationPolicy& policy, std::string_view url,
                                             platform::Initiator initiator);

}  // namespace kestrane::shell
