#pragma once
#include <filesystem>
#include <optional>

namespace kestrane::platform {

// The running program's own file, links resolved (so a link on PATH finds the package beside the
// real program).
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

}  // namespace kestrane::platform
