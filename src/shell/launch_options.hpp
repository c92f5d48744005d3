#pragma once
// What the command line asks for.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kestrane::shell {

// What the process does: start the program, or only print the usage or the version.
enum class LaunchAction { run, help, version };

struct LaunchOptions {
    LaunchAction action = LaunchAction::run;
    bool offline_test = false;
    std::filesystem::path package_path;
    std::optional<std::string> open_file;  // as written on the command line
    // The first argument in a file's place that names no file (a missing path or a folder), so the
    // start page can say it was not opened.
    std::optional<std::string> unopened_file;
};

// True when the path names an existing file system object that is not a directory.
using IsFile = std::function<bool(const std::string& path)>;

// arguments: the process arguments without the program's own path.
// executable: the running program's path, when it can be determined.
[[nodiscard]] LaunchOptions parse_command_line(
    std::span<const std::string> arguments, const std::optional<std::filesystem::path>& executable,
    const IsFile& is_file);

// The usage text of --help, ending with a line break.
[[nodiscard]] std::string usage_text();

// The line --version prints, ending with a line break.
[[nodiscard]] std::string version_text();

// The check parse_command_line uses in the program: stat with links followed.
[[nodiscard]] bool names_non_directory(const std::string& path);

}  // namespace kestrane::shell
