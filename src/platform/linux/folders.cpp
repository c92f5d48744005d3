#include "platform/folders.hpp"

#include <cstdlib>

namespace kestrane::platform {

namespace {
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}
}  // namespace

std::filesystem::path app_data_base() {
    if (const char* config = non_empty_env("XDG_CONFIG_HOME")) return config;
    if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".config";
    if (const char* tmp = non_empty_env("TMPDIR")) return tmp;
    return "/tmp";
}

}  // namespace kestrane::platform
