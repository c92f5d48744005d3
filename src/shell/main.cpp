#include <string>
#include <vector>

#include "shell/startup.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kestrane::shell::run_kestrane(arguments);
}
