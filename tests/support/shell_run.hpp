#pragma once
#include <string>

namespace kestrane::test {

struct ShellRun {
    int status = -1;  // the exit code, or -1 when the command did not run or did not exit
    std::string out;  // its standard output, in full
};

// Runs a command line through the shell and waits for it; redirections in the line decide what
// else reaches out.
[[nodiscard]] ShellRun run_shell(const std::string& command);

}  // namespace kestrane::test
