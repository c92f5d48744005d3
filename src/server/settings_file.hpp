#pragma once
// Replacing a settings file of the per-user folder whole: a save cut short leaves the previous
// content, never an empty or partial file.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace kestrane::server {

[[nodiscard]] base::Result<void> replace_settings_file(const std::filesystem::path& target,
                                                       std::string_view content);

}  // namespace kestrane::server
