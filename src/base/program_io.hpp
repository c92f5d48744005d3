#pragma once
// What a command-line program takes from its process and gives back to it.
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::base {

// The program's arguments as UTF-8, its own path first: on Linux argv as given, on Windows the
// process's UTF-16 command line split (argv there is in the narrow code page and loses letters).
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// Descriptor 1 writes bytes as they are: on Windows the C runtime would otherwise turn each "\n"
// into "\r\n".
void use_binary_standard_output();

inline constexpr int standard_output_fd = 1;

// All of bytes to standard error. A pipe whose reader has gone must not end the program (with
// SIGPIPE on Linux), so the bytes are then lost instead.
void write_standard_error(std::string_view bytes);

}  // namespace kestrane::base
