/*
 * Runs a child process with its standard output tied to a pipe and hands back the bytes and the
 * exit code. The child is looked up in build_folder(), so run_program does not depend on the
 * current directory. The pipe is read to its end before the wait, because a child that fills the
 * pipe would otherwise block while its parent waits for it.
 */
#include "run_program.hpp"

#include <windows.h>

#include "base/utf16.hpp"

namespace kestrane::test {

// Each turn cuts one path component: C:\b\tests\windows\t.exe ends as C:\b.
std::wstring build_folder() {
    wchar_t own[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own, length);
    // build-windows/tests/windows/kestrane_unit_tests.exe
    for (int i = 0; i < 3; ++i) path.resize(path.find_last_of(L"\\/"));
    return path;
}

ProgramRun run_program(const std::string& command_line) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return run;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const std::wstring program =
        build_folder() + L"\\" + base::to_wide(command_line.substr(0, command_line.find(' ')));
    // CreateProcessW may write into the command line, so it gets a mutable copy.
    std::wstring line = base::to_wide(command_line);
    const bool started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    // With the parent's write end closed above, ReadFile stops once the child's copy closes too.
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            run.out.append(buffer, got);
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &run.status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(read_end);
    return run;
}

}  // namespace kestrane::test
