#include "shell/startup.hpp"

#include <string>
#include <utility>

#include "pak/package.hpp"
#include "platform/message_box.hpp"
#include "platform/process.hpp"
#include "shell/launch_options.hpp"

namespace kestrane::shell {

namespace {
constexpr std::string_view package_message_start =
    "Kestrane cannot start: its package (kestrane.pak) must be in the same folder as kestrane.\n\n";
}

int run_kestrane(std::span<const std::string> arguments) {
    LaunchOptions options =
        parse_command_line(arguments, platform::executable_path(), names_non_directory);

    auto package = pak::open_package(options.package_path);
    if (!package) {
        platform::show_fatal_message(std::string(package_message_start) + package.error());
        return exit_package_error;
    }
    return 0;
}

}  // namespace kestrane::shell
