/*
 * Turns the process arguments into a LaunchOptions value and supplies the help and version texts.
 * Parsing goes over the same list more than once: for the flags, for the package path, then for
 * the file to open. The file system is consulted only through the is_file callback, for which the
 * program passes names_non_directory.
 */
#include "shell/launch_options.hpp"

#include <algorithm>
#include <system_error>

#include "base/path_text.hpp"
#include "build_settings.hpp"

namespace kestrane::shell {

LaunchOptions parse_command_line(std::span<const std::string> arguments,
                                 const std::optional<std::filesystem::path>& executable,
                                 const IsFile& is_file) {
    LaunchOptions options;
    // Like --offline-test, these count wherever they stand; --help wins over --version.
    auto given = [&](std::string_view flag) {
        // The whole argument must match, so "--offline-test=1" does not turn the test on.
        return std::ranges::find(arguments, flag) != arguments.end();
    };
    if (given("--help")) {
        options.action = LaunchAction::help;
    } else if (given("--version")) {
        options.action = LaunchAction::version;
    }
    options.offline_test = given("--offline-test");

    auto pak = std::ranges::find(arguments, "--pak");
    // A --pak in last place has no value and falls through to the default.
    if (pak != arguments.end() && std::next(pak) != arguments.end()) {
        options.package_path = *std::next(pak);
    } else if (executable && executable->has_parent_path()) {
        options.package_path = executable->parent_path() / "kestrane.pak";
    } else {
        // A relative path, so it is resolved against the current folder.
        options.package_path = "kestrane.pak";
    }

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.starts_with("--")) continue;
        // The value after --port or --pak is never a file to open.
        if (i > 0 && (arguments[i - 1] == "--port" || arguments[i - 1] == "--pak")) continue;
        // The first existing file ends the search. For "missing.dwg plan.dxf" open_file becomes
        // plan.dxf, while unopened_file still holds missing.dwg.
        if (is_file(argument)) {
            options.open_file = argument;
            break;
        }
        if (!options.unopened_file) options.unopened_file = argument;
    }
    return options;
}

std::string usage_text() {
    return "Usage: kestrane [--offline-test] [--pak PACKAGE] [DRAWING]\n"
           "\n"
           "Runs the Kestrane drawing application in its own window, served from the package\n"
           "kestrane.pak beside the program.\n"
           "\n"
           "  DRAWING         a DWG or DXF drawing opens in the 2D application, a STEP, STP, STL\n"
           "                  or 3MF model in the 3D application; when Kestrane already runs, the\n"
           "                  file is handed to its window, which comes to the front\n"
           "  --offline-test  refuse every attempt of the page to reach another computer and\n"
           "                  record it in net-attempts.log in the per-user folder\n"
           "  --pak PACKAGE   serve the application from PACKAGE instead\n"
           "  --port VALUE    accepted and ignored\n"
           "  --help          print this text and exit\n"
           "  --version       print the version and exit\n"
           "\n"
           "Other arguments are ignored.\n";
}

std::string version_text() {
    return "kestrane " + std::string(build::version) + "\n";
}

bool names_non_directory(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    // The error_code overload reports a failure without throwing; a path that cannot be examined
    // counts as no file.
    const auto status = std::filesystem::status(base::path_of_utf8(path), error);
    // Only directories are excluded, so a device or a pipe passes.
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace kestrane::shell
