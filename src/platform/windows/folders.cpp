#include "platform/folders.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/path_text.hpp"
#include "base/utf16.hpp"

namespace kestrane::platform {

namespace {

std::optional<std::wstring> environment_value(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size <= 1) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return value;
}

using GetTempPath2Function = DWORD(WINAPI*)(DWORD length, LPWSTR buffer);

// GetTempPath2W where the system has it (it gives SYSTEM a folder of its own), else GetTempPathW.
std::filesystem::path temporary_folder() {
    static const GetTempPath2Function temp_path_2 = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel == nullptr ? GetTempPath2Function{}
                                 : reinterpret_cast<GetTempPath2Function>(reinterpret_cast<void*>(
                                       ::GetProcAddress(kernel, "GetTempPath2W")));
    }();
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = temp_path_2 != nullptr ? temp_path_2(MAX_PATH + 1, buffer)
                                                : ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return std::filesystem::path(L".");
    return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace

// APPDATA is the user's own roaming folder; the temporary folder is the user's own too on
// Windows (under the profile), so neither is shared with other users.
AppDataBase app_data_base() {
    if (auto roaming = environment_value(L"APPDATA"))
        return {std::filesystem::path(*roaming), false};
    return {temporary_folder(), false};
}

std::optional<std::filesystem::path> download_folder() {
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &folder))) {
        return std::nullopt;
    }
    std::filesystem::path path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

}  // namespace kestrane::platform
