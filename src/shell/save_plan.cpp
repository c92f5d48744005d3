/*
 * Prepares the Save As dialog for a download and remembers, under a mutex, the folder last saved
 * to. plan_save_dialog only computes; its caller passes in the remembered folder and stores the
 * new one.
 */
#include "shell/save_plan.hpp"

#include "base/path_text.hpp"
#include "base/utf8.hpp"

namespace kestrane::shell {

std::optional<std::string> file_name_extension(std::string_view name) {
    auto dot = name.rfind('.');
    // "part.tar.gz" gives "gz"; ".profile" and "part." give nothing.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

SavePlan plan_save_dialog(const std::filesystem::path& proposed,
                          const std::optional<std::filesystem::path>& last_folder) {
    SavePlan plan;
    std::string name = base::to_valid_utf8(base::utf8_of(proposed.filename()));
    // A proposed path that ends in a separator has no file name.
    plan.suggested_name = name.empty() ? "file" : name;
    plan.extension = file_name_extension(plan.suggested_name);
    if (last_folder) {
        plan.initial_folder = *last_folder;
    } else {
        plan.initial_folder = proposed.parent_path();
    }
    // "plan.dwg" yields "*.dwg" ahead of "*.*"; the order matters because the first filter is the
    // selected one.
    if (plan.extension) {
        std::string own = "*." + *plan.extension;
        plan.filters.push_back({own, own});
    }
    plan.filters.push_back({"*.*", "*.*"});
    return plan;
}

std::optional<std::filesystem::path> LastSaveFolder::get() const {
    std::lock_guard guard(lock_);
    return folder_;
}

void LastSaveFolder::remember_folder_of(const std::filesystem::path& chosen) {
    auto folder = chosen.parent_path();
    // A bare file name must not wipe out an earlier folder.
    if (folder.empty()) return;
    std::lock_guard guard(lock_);
    folder_ = std::move(folder);
}

LastSaveFolder& last_save_folder() {
    static LastSaveFolder folder;
    return folder;
}

}  // namespace kestrane::shell
