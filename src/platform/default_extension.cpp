/*
 * Appends an extension when the chosen file name has none: "plan" with "dxf" becomes "plan.dxf",
 * and ".plan" becomes ".plan.dxf", because a leading dot starts no extension.
 */
#include "platform/save_dialog.hpp"

namespace kestrane::platform {

std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             const std::string& extension) {
    std::string name = chosen.filename().string();
    auto dot = name.rfind('.');
    bool has_extension = dot != std::string::npos && dot != 0 && dot + 1 != name.size();
    if (name.empty() || has_extension || extension.empty()) return chosen;
    auto result = chosen;
    result += "." + extension;
    return result;
}

}  // namespace kestrane::platform
