#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/program_io.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments = kestrane::base::program_arguments(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's own path
    int code = kestrane::shell::run_kestrane(arguments);
    // No orderly shutdown: the server's threads are still running and end with the process,
    // so nothing may be torn down under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
