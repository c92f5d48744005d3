/*
 * Finds base folders from the environment and the desktop's user folders, without creating or
 * checking them. An environment variable that is set but empty counts as unset.
 */
#include "platform/folders.hpp"

#include <glib.h>

#include <cstdlib>

namespace kestrane::platform {

namespace {
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}
}  // namespace

AppDataBase app_data_base() {
    if (const char* config = non_empty_env("XDG_CONFIG_HOME")) return {config, false};
    if (const char* home = non_empty_env("HOME")) {
        return {std::filesystem::path(home) / ".config", false};
    }
    // The true flag makes app_data_dir check who owns an existing folder before using its name.
    if (const char* tmp = non_empty_env("TMPDIR")) return {tmp, true};
    return {"/tmp", true};
}

std::optional<std::filesystem::path> download_folder() {
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return std::filesystem::path(folder);
}

}  // namespace kestrane::platform
