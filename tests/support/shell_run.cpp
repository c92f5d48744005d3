/*
 * Runs a command through popen, gathers its standard output until end of file, then waits for the
 * child to learn its exit code.
 */
#include "support/shell_run.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace kestrane::test {

ShellRun run_shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "re");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, got);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit code, so it gives -1.
    run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace kestrane::test
