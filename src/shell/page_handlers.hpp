#pragma once
// The web view's handlers: navigations, new windows, outside links and downloads.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.hpp"
#include "server/context.hpp"
#include "shell/navigation.hpp"

namespace kestrane::shell {

struct PageContext {
    std::shared_ptr<server::ServerContext> server;
    NavigationPolicy policy;
    platform::CommandProxy proxy;
};

// The policy for this run: the bound port, the package's files and the product's site.
[[nodiscard]] NavigationPolicy navigation_policy(
    const std::shared_ptr<server::ServerContext>& server);

// False cancels the navigation; decide_navigation says what else happens. In offline test mode
// a refused attempt to reach another computer is recorded.
[[nodiscard]] bool on_navigation_starting(const PageContext& page, const std::string& url,
                                          platform::NavigationTarget target);

// A local page asked for in a new window is loaded in the main page instead; an outside address
// goes to the system only when the user asked for it (decide_new_window).
[[nodiscard]] platform::NewWindowAnswer on_new_window_requested(
    const PageContext& page, const platform::NewWindowRequest& request);

// Hands a web or mail link to the system; in offline test mode records it instead.
void open_outside(server::ServerContext& server, const std::string& url);

// Asks where to save through the Save As dialog; nothing when the user cancelled.
[[nodiscard]] std::optional<std::filesystem::path> on_download_starting(
    platform::MainWindow& owner, const std::filesystem::path& proposed);

}  // namespace kestrane::shell
