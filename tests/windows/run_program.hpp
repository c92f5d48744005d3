#pragma once
// Starts a Windows program of the build with a command line and collects its standard output.
#include <string>

namespace kestrane::test {

struct ProgramRun {
    unsigned long status = ~0ul;  // the exit code; ~0 when the program did not start
    std::string out;              // its standard output, byte for byte
};

// The folder of the build's programs (build-windows), found from this test program's own path.
[[nodiscard]] std::wstring build_folder();

// command_line is UTF-8; its first argument names a program in build_folder().
[[nodiscard]] ProgramRun run_program(const std::string& command_line);

}  // namespace kestrane::test
