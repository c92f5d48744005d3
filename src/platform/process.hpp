#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrane::platform {

// The running program's own file, links resolved (so a link on PATH finds the package beside the
// real program).
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

// The program's file name as the user sees it beside its package: "kestrane", "Kestrane.exe".
[[nodiscard]] std::string_view program_file_name();

}  // namespace kestrane::platform
