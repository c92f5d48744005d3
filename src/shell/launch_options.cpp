#include "shell/launch_options.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace kestrane::shell {

LaunchOptions parse_command_line(std::span<const std::string> arguments,
                                 const std::optional<std::filesystem::path>& executable,
                                 const IsFile& is_file) {
    LaunchOptions options;
    options.offline_test = std::ranges::find(arguments, "--offline-test") != arguments.end();

    auto pak = std::ranges::find(arguments, "--pak");
    if (pak != arguments.end() && std::next(pak) != arguments.end()) {
        options.package_path = *std::next(pak);
    } else if (executable && executable->has_parent_path()) {
        options.package_path = executable->parent_path() / "kestrane.pak";
    } else {
        options.package_path = "kestrane.pak";
    }

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.starts_with("--")) continue;
        // The value after --port or --pak is never a file to open.
        if (i > 0 && (arguments[i - 1] == "--port" || arguments[i - 1] == "--pak")) continue;
        if (is_file(argument)) {
            options.open_file = argument;
            break;
        }
        if (!options.unopened_file) options.unopened_file = argument;
    }
    return options;
}

bool names_non_directory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace kestrane::shell
