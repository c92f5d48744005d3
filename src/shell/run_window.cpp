/*
 * Creates the event loop, the window and the page in that order, then blocks in the loop until it
 * quits. The callbacks stored in the server do not touch the window: they post a ShellCommand, and
 * the function given to loop->run applies it. The server's port, token and package must be filled
 * in beforehand, because the page's setup uses them.
 */
#include "shell/run_window.hpp"

#include <cstdio>

#include "platform/app_data.hpp"
#include "platform/window.hpp"
#include "shell/file_drop.hpp"
#include "shell/page_handlers.hpp"
#include "shell/page_setup.hpp"

namespace kestrane::shell {

void report_internal_failure(std::string_view what, std::string_view error) {
    // A string_view need not end in a null character, which fputs requires, so the line is built
    // as a string first.
    const std::string line = std::string(what) + ": " + std::string(error) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

int run_window(const std::shared_ptr<server::ServerContext>& server,
               const std::string& start_page) {
    auto loop = platform::EventLoop::create();
    if (!loop) {
        report_internal_failure("the window", loop.error());
        return exit_window_failure;
    }
    // The close callback refers to loop, which is declared first and therefore destroyed after the
    // window.
    auto window = platform::MainWindow::create(
        {.title = "Kestrane", .width = 1400, .height = 900, .min_width = 640, .min_height = 480},
        [&loop] { loop->quit(0); });
    if (!window) {
        report_internal_failure("the window", window.error());
        return exit_window_failure;
    }

    platform::CommandProxy proxy = loop->proxy();
    {
        // The workers were started before run_window was called, so the slot is filled under its
        // lock. The lambda keeps its own copy of the proxy because nothing here empties the slot
        // on return.
        std::lock_guard guard(server->navigator.lock);
        server->navigator.value = [proxy](const std::string& url) {
            proxy.post(platform::ShellCommand{url});
        };
    }
    {
        std::lock_guard guard(server->presenter.lock);
        server->presenter.value = [proxy](const std::string& activation_token) {
            // The presence of a token marks the command as an activation, even when the string is
            // empty.
            proxy.post(platform::ShellCommand{.url = {}, .activation_token = activation_token});
        };
    }

    auto page = std::make_shared<PageContext>(
        PageContext{.server = server, .policy = navigation_policy(server), .proxy = proxy});
    // Stays valid until run_window returns, provided window is not moved; the download handler and
    // the loop's function rely on it.
    platform::MainWindow* owner = &*window;

    platform::PageOptions options;
    options.data_folder = platform::app_data_dir() / "webview";
    if (server->offline_test) {
        options.proxy_url = page_proxy_url(server->port);
        options.proxy_exceptions = page_proxy_exceptions();
    }
    options.startup_script = startup_script(server->token, server->port);
    options.startup_script_origins = startup_script_origins();
    options.handlers.decided_alike_in_frames = [page](const std::string& url) {
        return decided_alike_in_frames(page->policy, url);
    };
    options.handlers.navigation_starting = [page](const std::string& url,
                                                  platform::NavigationTarget target) {
        return on_navigation_starting(*page, url, target);
    };
    options.handlers.new_window_requested = [page](const std::string& url) {
        return on_new_window_requested(*page, url);
    };
    options.handlers.download_starting = [owner](const std::filesystem::path& proposed) {
        return on_download_starting(*owner, proposed);
    };
    options.handlers.file_dropped = [page](const std::filesystem::path& file) {
        on_file_dropped(*page, file);
    };
    if (auto created = window->create_page(std::move(options)); !created) {
        report_internal_failure(
            "the window's page (" + std::string(platform::page_engine_name()) + ")",
            created.error());
        return exit_window_failure;
    }

    // Comes after create_page, so the startup script and the handlers are set for the first
    // document.
    window->navigate(start_url(server->port, start_page));
    return loop->run([owner](const platform::ShellCommand& command) {
        if (command.activation_token) {
            owner->present(*command.activation_token);
        } else {
            owner->navigate(command.url);
        }
    });
}

}  // namespace kestrane::shell
