/*
 * Finds the running program's path by resolving the kernel's /proc/self/exe link, with nullopt on
 * failure, and names its file.
 */
#include "platform/process.hpp"

#include <system_error>

namespace kestrane::platform {

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

std::string_view program_file_name() {
    return "kestrane";
}

}  // namespace kestrane::platform
