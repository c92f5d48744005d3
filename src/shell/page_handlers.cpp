/*
 * Judges what the page may do when it navigates, asks for a new window or starts a download.
 * Top-level navigations and new windows share classify_navigation and the policy in PageContext,
 * while frames get the narrower frame_may_load. Verdicts that lead outside meet in open_outside,
 * which hands the link to the system or, in offline test mode, records it. Downloads take a
 * separate path: a save plan fills the dialog, and the chosen folder feeds the next plan.
 */
#include "shell/page_handlers.hpp"

#include "base/loopback_url.hpp"
#include "build_settings.hpp"
#include "pak/package.hpp"
#include "platform/outside.hpp"
#include "platform/save_dialog.hpp"
#include "server/net_log.hpp"
#include "shell/save_plan.hpp"

namespace kestrane::shell {

NavigationPolicy navigation_policy(const std::shared_ptr<server::ServerContext>& server) {
    NavigationPolicy policy;
    // The port is copied, so it must already be set in the context when the policy is made.
    policy.port = server->port;
    // The closure holds its own shared_ptr, which keeps the package alive as long as any copy of
    // the policy exists.
    policy.has_file = [server](std::string_view path) {
        return pak::find_entry(server->package, path) != nullptr;
    };
    policy.product_site_url = std::string(build::product_site_url);
    return policy;
}

bool on_navigation_starting(const PageContext& page, const std::string& url,
                            platform::NavigationTarget target) {
    if (target == platform::NavigationTarget::frame) {
        if (frame_may_load(page.policy, url)) return true;
        // Only web addresses beyond loopback count as attempts to reach another computer; any
        // other refused frame address is cancelled without a record.
        const bool web = url.starts_with("http://") || url.starts_with("https://");
        if (page.server->offline_test && web && !base::is_loopback_url(url)) {
            server::record_net_attempt(*page.server, "window", url);
        }
        return false;
    }
    NavigationVerdict verdict = classify_navigation(page.policy, url);
    switch (verdict.kind) {
        case NavigationVerdict::Kind::allow:
            return true;
        case NavigationVerdict::Kind::open_outside:
            open_outside(*page.server, verdict.outside_url);
            return false;
        case NavigationVerdict::Kind::refuse:
            return false;
    }
    return false;
}

platform::NewWindowAnswer on_new_window_requested(const PageContext& page, const std::string& url) {
    NavigationVerdict verdict = classify_navigation(page.policy, url);
    switch (verdict.kind) {
        case NavigationVerdict::Kind::allow:
            // Allowed addresses that do not begin with "http" get a window of their own; the rest
            // are posted to the main page.
            if (!url.starts_with("http")) return platform::NewWindowAnswer::open_own_window;
            // Handled after this handler has returned, like any other ShellCommand.
            page.proxy.post(platform::ShellCommand{url});
            return platform::NewWindowAnswer::deny;
        case NavigationVerdict::Kind::open_outside:
            open_outside(*page.server, verdict.outside_url);
            return platform::NewWindowAnswer::deny;
        case NavigationVerdict::Kind::refuse:
            return platform::NewWindowAnswer::deny;
    }
    return platform::NewWindowAnswer::deny;
}

void open_outside(server::ServerContext& server, const std::string& url) {
    // This check comes before the test-mode branch, so an address that is no outside link is
    // neither opened nor recorded.
    if (!is_outside_link(url)) return;
    if (server.offline_test) {
        server::record_net_attempt(server, "link (a click, not opened in the test)", url);
        return;
    }
    platform::open_url_outside(url);
}

std::optional<std::filesystem::path> on_download_starting(platform::MainWindow& owner,
                                                          const std::filesystem::path& proposed) {
    SavePlan plan = plan_save_dialog(proposed, last_save_folder().get());
    platform::SaveDialogRequest request;
    request.initial_folder = plan.initial_folder;
    request.suggested_name = plan.suggested_name;
    for (const SaveFilter& filter : plan.filters)
        request.filters.push_back({filter.name, filter.pattern});
    request.default_extension = plan.extension;

    auto chosen = platform::run_save_dialog(owner, request);
    // The folder is remembered as soon as a path is chosen, before the caller gets it; a cancelled
    // dialog leaves the earlier folder in place.
    if (chosen) last_save_folder().remember_folder_of(*chosen);
    return chosen;
}

}  // namespace kestrane::shell
