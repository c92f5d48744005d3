/*
 * Takes the program from its arguments to a running window and returns an exit code at the first
 * step that ends the run. A second start hands its file to the running instance and leaves;
 * otherwise this process binds a port, fills the ServerContext, starts the workers and enters
 * run_window. The context must be complete before start_workers, which shares it with other
 * threads.
 */
#include "shell/startup.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "http/client.hpp"
#include "http/server.hpp"
#include "pak/package.hpp"
#include "platform/app_data.hpp"
#include "platform/message_box.hpp"
#include "platform/outside.hpp"
#include "platform/painting.hpp"
#include "platform/process.hpp"
#include "server/context.hpp"
#include "server/listener.hpp"
#include "server/mesh_route.hpp"
#include "server/net_log.hpp"
#include "server/open_request.hpp"
#include "server/static_files.hpp"
#include "server/worker_pool.hpp"
#include "shell/desktop_token.hpp"
#include "shell/instance_probe.hpp"
#include "shell/launch_options.hpp"
#include "shell/run_window.hpp"
#include "shell/start_page.hpp"

namespace kestrane::shell {

namespace {

// "...as kestrane." on Linux, "...as Kestrane.exe." on Windows.
std::string package_message(std::string_view error) {
    return "Kestrane cannot start: its package (kestrane.pak) must be in the same folder as " +
           std::string(platform::program_file_name()) + ".\n\n" + std::string(error);
}
constexpr std::string_view address_message =
    "Kestrane cannot start: it could not open an address on this computer (127.0.0.1).";

// What a second start hands over: the file made absolute against this process's folder, since
// the running instance would look a relative name up in its own.
std::optional<std::string> file_to_hand_over(const std::optional<std::string>& open_file) {
    if (!open_file) return std::nullopt;
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    // If the current folder cannot be read, absolute_open_file gets an empty base path.
    return absolute_open_file(*open_file, error ? std::filesystem::path() : current);
}

}  // namespace

int run_kestrane(std::span<const std::string> arguments) {
    http::raise_descriptor_limit();
    LaunchOptions options =
        parse_command_line(arguments, platform::executable_path(), names_non_directory);
    // Before the package and the window: on Linux these work on a terminal without a display.
    if (options.action != LaunchAction::run) {
        const std::string text =
            options.action == LaunchAction::help ? usage_text() : version_text();
        return platform::show_information(text) ? 0 : exit_internal_failure;
    }
    // While this is the only thread: it sets the environment the web processes inherit.
    platform::choose_page_painting();

    // A package that cannot be opened ends the start here, even when another instance is running.
    auto package = pak::open_package(options.package_path);
    if (!package) {
        platform::show_fatal_message(package_message(package.error().message));
        return exit_package_error;
    }

    // Both calls must succeed for this process to leave. If the probe fails, no window is looked
    // for; if the window cannot be brought forward, a full start follows.
    if (probe_running_instance(file_to_hand_over(options.open_file)) &&
        platform::bring_window_forward("Kestrane")) {
        return 0;
    }

    const std::filesystem::path data_dir = platform::app_data_dir();
    std::error_code ignored;
    // Reached only when this process starts up itself. A missing file is no error, and a failed
    // removal does not stop the start.
    std::filesystem::remove(data_dir / "open-request.txt", ignored);

    // Bound before the context is filled, because the context takes its port from the listener.
    std::shared_ptr<http::Server> listener = server::bind_local_server();
    if (!listener) {
        platform::show_fatal_message(address_message);
        return exit_no_address;
    }

    (void)platform::create_app_data_dir();

    auto context = std::make_shared<server::ServerContext>();
    context->offline_test = options.offline_test;
    // The log lies in the per-user folder, so this comes after create_app_data_dir.
    if (options.offline_test) server::start_attempt_log(*context, data_dir);

    auto token = generate_desktop_token();
    // A failure here or in the HTTP agent ends the start before any worker exists.
    if (!token) {
        report_internal_failure("the desktop token", "the system gave no random bytes");
        return exit_internal_failure;
    }
    auto agent = http::create_http_agent();
    if (!agent) {
        report_internal_failure("the outbound HTTP client", agent.error().message);
        return exit_internal_failure;
    }

    // From here on the package lives in the context. The static answers and the start page must
    // use that one, as the local object has been moved from.
    context->package = std::move(*package);
    context->static_answers = server::prepare_static_answers(context->package);
    context->token = std::move(*token);
    context->http_agent = std::move(*agent);
    context->port = listener->port();
    context->mesh_helper = server::find_mesh_helper(platform::executable_path());

    StartChoice start = choose_start_page(context->package.products, options, path_exists);
    // Set before the workers start, so none of them can be reading it yet.
    context->pending_open.value = start.pending_open;

    if (!server::start_workers(listener, context)) {
        report_internal_failure("the server's workers", "a worker thread could not be started");
        return exit_internal_failure;
    }
    return run_window(context, start.start_page);
}

}  // namespace kestrane::shell
