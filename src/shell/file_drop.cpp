/*
 * Treats a dropped file as a launch that names it: the start page is chosen the same way, and its
 * URL is posted to the window.
 */
#include "shell/file_drop.hpp"

#include "base/path_text.hpp"
#include "shell/page_setup.hpp"
#include "shell/start_page.hpp"

namespace kestrane::shell {

void on_file_dropped(const PageContext& page, const std::filesystem::path& file) {
    LaunchOptions options;
    options.open_file = base::utf8_of(file);
    StartChoice choice = choose_start_page(page.server->package.products, options, path_exists);
    if (choice.pending_open) {
        std::lock_guard guard(page.server->pending_open.lock);
        page.server->pending_open.value = choice.pending_open;
    }
    // Posted last, so that the pending file is in place before the page can ask for it.
    page.proxy.post(platform::ShellCommand{start_url(page.server->port, choice.start_page)});
}

}  // namespace kestrane::shell
