/*
 * Finds the running program's full path, growing the buffer until it fits, and names its file.
 */
#include "platform/process.hpp"

#include <windows.h>

#include <string>

namespace kestrane::platform {

std::optional<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A truncated path reports the whole buffer size, so only a smaller length is complete.
        // Sizes tried run 260, 520, up to 33280.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::string_view program_file_name() {
    return "Kestrane.exe";
}

}  // namespace kestrane::platform
