#include "base/program_io.hpp"

namespace kestrane::base {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void use_binary_standard_output() {}

}  // namespace kestrane::base
