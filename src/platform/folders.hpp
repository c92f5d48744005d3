#pragma once
#include <filesystem>
#include <optional>

namespace kestrane::platform {

// The folder under which the program keeps its per-user folder: $XDG_CONFIG_HOME, else
// $HOME/.config, else the temporary folder, which other users share.
struct AppDataBase {
    std::filesystem::path folder;
    bool shared_with_others = false;
};
[[nodiscard]] AppDataBase app_data_base();

// The user's download folder, when the system names one.
[[nodiscard]] std::optional<std::filesystem::path> download_folder();

}  // namespace kestrane::platform
