#pragma once
// Which page the window starts on, and the file it is to fetch from the desktop.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/launch_options.hpp"

namespace kestrane::shell {

struct StartChoice {
    std::string start_page;
    std::optional<std::filesystem::path> pending_open;

    friend bool operator==(const StartChoice&, const StartChoice&) = default;
};

// True when something exists at the path (a file or a folder).
using PathExists = std::function<bool(const std::string& path)>;

// A drawing named on the command line opens in its viewer. A file no viewer opens, or a path
// that names no file, is told on the start page: "/desktop/?unopened=" and its percent-encoded
// file name, with "&reason=missing" when nothing is there. Otherwise the start page.
[[nodiscard]] StartChoice choose_start_page(const std::vector<std::string>& products,
                                            const LaunchOptions& options, const PathExists& exists);

// The check choose_start_page uses in the program.
[[nodiscard]] bool path_exists(const std::string& path);

}  // namespace kestrane::shell
