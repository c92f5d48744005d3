#pragma once
#include <filesystem>

namespace kestrane::platform {

// The folder under which the program keeps its per-user folder: $XDG_CONFIG_HOME, else
// $HOME/.config, else the temporary folder.
[[nodiscard]] std::filesystem::path app_data_base();

}  // namespace kestrane::platform
