#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/startup.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int code = kestrane::shell::run_kestrane(arguments);
    // No orderly shutdown: the server's threads are still running and end with the process,
    // so nothing may be torn down under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
