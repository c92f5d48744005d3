// A child program for the tests. "probe_child handle VALUE OUT": writes "inherited" to OUT when
// VALUE (hexadecimal) is a handle of this process to a signalled event, else "none".
// "probe_child record OUT ARGS...": writes its arguments to OUT, one line each, in UTF-8.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

void write_file(const wchar_t* path, const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 3) return 2;
    const std::wstring mode = arguments[1];
    if (mode == L"handle" && count == 4) {
        auto value = reinterpret_cast<HANDLE>(std::wcstoull(arguments[2], nullptr, 16));
        DWORD flags = 0;
        const bool ours = ::GetHandleInformation(value, &flags) &&
                          ::WaitForSingleObject(value, 0) == WAIT_OBJECT_0;
        write_file(arguments[3], ours ? L"inherited" : L"none");
        return 0;
    }
    if (mode == L"record") {
        std::wstring text;
        for (int i = 3; i < count; ++i) text += std::wstring(arguments[i]) + L"\n";
        write_file(arguments[2], text);
        return 0;
    }
    return 2;
}
