// Stands in for Kestrane.exe where the real program cannot start: writes the command line it was
// started with, as UTF-8, to the file named by KESTRANE_OPEN_PROBE_LOG, then ends.
#include <windows.h>

#include <string>

#include "base/utf16.hpp"

int main() {
    wchar_t log_path[MAX_PATH];
    if (::GetEnvironmentVariableW(L"KESTRANE_OPEN_PROBE_LOG", log_path, MAX_PATH) == 0) return 2;
    const std::string line = kestrane::base::from_wide(::GetCommandLineW());
    HANDLE log = ::CreateFileW(log_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const bool ok = ::WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(log);
    return ok ? 0 : 4;
}
