#include "platform/outside.hpp"

#include <windows.h>

#include "base/path_text.hpp"
#include "base/utf16.hpp"
#include "platform/windows/detached_process.hpp"

namespace kestrane::platform {

// The system's handler for the URL's scheme opens it: the default browser, or the mail program
// for mailto:.
void open_url_outside(const std::string& url) {
    (void)start_detached(rundll32_path(),
                         {L"rundll32.exe", L"url.dll,FileProtocolHandler", base::to_wide(url)});
}

bool bring_window_forward(std::string_view title) {
    const std::wstring name = base::to_wide(title);
    HWND window = ::FindWindowW(nullptr, name.c_str());
    if (window == nullptr) return false;
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return true;
}

}  // namespace kestrane::platform
