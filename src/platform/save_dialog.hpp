#pragma once
// The Save As dialog.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace kestrane::platform {

struct FileFilter {
    std::string name;
    std::string pattern;  // "*.dxf"; "*.*" means every file
};

struct SaveDialogRequest {
    std::filesystem::path initial_folder;  // empty: the dialog's own choice
    std::string suggested_name;
    std::vector<FileFilter> filters;  // the first one is selected
    // Added to a chosen name without an extension while the first filter is selected.
    std::optional<std::string> default_extension;
};

// Modal to the window; blocks until it is closed and asks before replacing a file. Nothing when
// the user cancelled or the dialog failed.
[[nodiscard]] std::optional<std::filesystem::path> run_save_dialog(
    MainWindow& owner, const SaveDialogRequest& request);

// True when the dialogs' filter for the pattern lists a file of that name.
[[nodiscard]] bool dialog_filter_lists(const FileFilter& filter, const std::string& file_name);

// The chosen path with ".extension" added when its name has no extension of its own.
[[nodiscard]] std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                                           const std::string& extension);

}  // namespace kestrane::platform
