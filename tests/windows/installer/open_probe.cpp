// Stands in for Kestrane.exe where the real program cannot start under Wine:
//   open_probe.exe ARGS...   writes the command line it was started with, as UTF-8, to the file
//                            named by KESTRANE_OPEN_PROBE_LOG, then ends;
//   open_probe.exe --window  opens a hidden window of Kestrane's window class, writes "window" to
//                            that file and keeps the window until the probe is ended.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/utf16.hpp"

namespace {

bool write_log(std::string_view text) {
    wchar_t log_path[MAX_PATH];
    if (::GetEnvironmentVariableW(L"KESTRANE_OPEN_PROBE_LOG", log_path, MAX_PATH) == 0)
        return false;
    HANDLE log = ::CreateFileW(log_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(log);
    return ok;
}

int hold_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"KestraneWindow";
    if (::RegisterClassExW(&window_class) == 0) return 5;
    if (::CreateWindowExW(0, window_class.lpszClassName, L"Kestrane", WS_OVERLAPPEDWINDOW, 0, 0,
                          640, 480, nullptr, nullptr, window_class.hInstance, nullptr) == nullptr) {
        return 6;
    }
    if (!write_log("window")) return 2;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--window") return hold_window();
    return write_log(kestrane::base::from_wide(::GetCommandLineW())) ? 0 : 2;
}
