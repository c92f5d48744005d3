/*
 * Answers the web view's requests and does what the answers entail. The navigation and new-window
 * handlers obtain a PageDecision and pass it to carry_out, which does the recording, posting or
 * opening for them. A download takes its dialog settings from plan_save_dialog and updates the
 * folder remembered for the whole process.
 */
#include "shell/page_handlers.hpp"

#include "build_settings.hpp"
#include "pak/package.hpp"
#include "platform/outside.hpp"
#include "platform/save_dialog.hpp"
#include "server/net_log.hpp"
#include "shell/save_plan.hpp"

namespace kestrane::shell {

NavigationPolicy navigation_policy(const std::shared_ptr<server::ServerContext>& server) {
    NavigationPolicy policy;
    policy.port = server->port;
    // The lambda shares ownership of the context, so the package it searches lives as long as any
    // copy of the policy.
    policy.has_file = [server](std::string_view path) {
        return pak::find_entry(server->package, path) != nullptr;
    };
    policy.product_site_url = std::string(build::product_site_url);
    return policy;
}

namespace {

// Does the shell's part of a decision; true when the web view goes on with the navigation or
// opens its own window.
bool carry_out(const PageContext& page, const PageDecision& decision) {
    // Decisions carry a refusal in normal runs too; only the offline test writes it.
    if (decision.refusal && page.server->offline_test) {
        server::record_net_attempt(*page.server, decision.refusal->kind, decision.refusal->target);
    }
    switch (decision.kind) {
        case PageDecision::Kind::load:
            return true;
        case PageDecision::Kind::load_in_page:
            // Handled after this handler has returned, like any other ShellCommand.
            page.proxy.post(platform::ShellCommand{decision.url});
            return false;
        case PageDecision::Kind::open_outside:
            open_outside(*page.server, decision.url);
            return false;
        case PageDecision::Kind::refuse:
            return false;
    }
    return false;
}

}  // namespace

bool on_navigation_starting(const PageContext& page, const std::string& url,
                            platform::NavigationTarget target) {
    return carry_out(page, decide_navigation(page.policy, url, target));
}

platform::NewWindowAnswer on_new_window_requested(const PageContext& page,
                                                  const platform::NewWindowRequest& request) {
    // True only for Kind::load. For load_in_page the command is already posted to the main page,
    // so denying the window keeps the address from opening twice.
    const bool own_window =
        carry_out(page, decide_new_window(page.policy, request.url, request.initiator));
    return own_window ? platform::NewWindowAnswer::open_own_window
                      : platform::NewWindowAnswer::deny;
}

void open_outside(server::ServerContext& server, const std::string& url) {
    // Checks the scheme of whatever the caller passes, so a file: address does not get as far as
    // platform::open_url_outside.
    if (!is_outside_link(url)) return;
    if (server.offline_test) {
        server::record_net_attempt(server, clicked_link_kind, url);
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
    // A cancelled dialog leaves the remembered folder as it was.
    if (chosen) last_save_folder().remember_folder_of(*chosen);
    return chosen;
}

}  // namespace kestrane::shell
