#pragma once
// What a command-line program takes from its process and gives back to it.
#include <string>
#include <vector>

namespace kestrane::base {

// The program's arguments as UTF-8, its own path first: on Linux argv as given, on Windows the
// process's UTF-16 command line split (argv there is in the narrow code page and loses letters).
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// Descriptor 1 writes bytes as they are: on Windows the C runtime would otherwise turn each "\n"
// into "\r\n".
void use_binary_standard_output();

inline constexpr int standard_output_fd = 1;

}  // namespace kestrane::base
