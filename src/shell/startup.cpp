#include "shell/startup.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "pak/package.hpp"
#include "platform/message_box.hpp"
#include "platform/outside.hpp"
#include "platform/process.hpp"
#include "server/app_data.hpp"
#include "shell/instance_probe.hpp"
#include "shell/launch_options.hpp"

namespace kestrane::shell {

namespace {

constexpr std::string_view package_message_start =
    "Kestrane cannot start: its package (kestrane.pak) must be in the same folder as kestrane.\n\n";

// What a second start hands over: the file made absolute against this process's folder, since
// the running instance would look a relative name up in its own.
std::optional<std::string> file_to_hand_over(const std::optional<std::string>& open_file) {
    if (!open_file) return std::nullopt;
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    return absolute_open_file(*open_file, error ? std::filesystem::path() : current);
}

}  // namespace

int run_kestrane(std::span<const std::string> arguments) {
    LaunchOptions options =
        parse_command_line(arguments, platform::executable_path(), names_non_directory);

    auto package = pak::open_package(options.package_path);
    if (!package) {
        platform::show_fatal_message(std::string(package_message_start) + package.error());
        return exit_package_error;
    }

    if (probe_running_instance(file_to_hand_over(options.open_file)) &&
        platform::bring_window_forward("Kestrane")) {
        return 0;
    }

    const std::filesystem::path data_dir = server::app_data_dir();
    std::error_code ignored;
    std::filesystem::remove(data_dir / "open-request.txt", ignored);

    return 0;
}

}  // namespace kestrane::shell
