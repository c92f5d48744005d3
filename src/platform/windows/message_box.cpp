#include "platform/message_box.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

#include "base/path_text.hpp"
#include "base/utf16.hpp"

namespace kestrane::platform {

void show_fatal_message(std::string_view text) {
    // A GUI program has no console; standard error reaches whoever redirected it.
    std::string line(text);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    const std::wstring wide = base::to_wide(text);
    ::MessageBoxW(nullptr, wide.c_str(), L"Kestrane", MB_ICONINFORMATION);
}

bool show_information(std::string_view text) {
    const std::wstring wide = base::to_wide(text);
    return ::MessageBoxW(nullptr, wide.c_str(), L"Kestrane", MB_ICONINFORMATION) != 0;
}

}  // namespace kestrane::platform
