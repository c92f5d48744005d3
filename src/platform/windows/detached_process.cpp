/*
 * Starts a program by giving CreateProcessW its path and one command line joined from separately
 * quoted arguments. The quoting keeps the argument boundaries intact when the child splits that
 * line again. Calls share no state.
 */
#include "platform/windows/detached_process.hpp"

#include <windows.h>

namespace kestrane::platform {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        // Backslashes are held back and counted until the next character decides how they are
        // written: one before a double quote becomes 2 * 1 + 1 = 3, one before a letter stays
        // single.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');  // before the closing quote
    quoted.push_back(L'"');
    return quoted;
}

bool start_detached(const std::filesystem::path& program,
                    const std::vector<std::wstring>& arguments) {
    std::wstring command_line;
    for (const std::wstring& argument : arguments) {
        // An empty argument is written as two quotes, so the line is empty only before the first
        // argument.
        if (!command_line.empty()) command_line.push_back(L' ');
        command_line += quote_argument(argument);
    }

    // bInheritHandles FALSE: no handle of ours reaches the child, whatever its flag says.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    const BOOL started =
        ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                         CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process);
    if (!started) return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

std::filesystem::path rundll32_path() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    // A value above MAX_PATH is the buffer size needed, not a length written.
    if (length == 0 || length > MAX_PATH) return L"rundll32.exe";
    return std::filesystem::path(std::wstring(folder, length)) / L"rundll32.exe";
}

}  // namespace kestrane::platform
