#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/command_line.hpp"
#include "base/file_descriptor.hpp"
#include "base/program_io.hpp"

namespace kestrane::base {

std::vector<std::string> program_arguments(int, char**) {
    const wchar_t* line = ::GetCommandLineW();
    std::u16string units;
    for (; line != nullptr && *line != L'\0'; ++line) units.push_back(static_cast<char16_t>(*line));
    return split_command_line(units);
}

void use_binary_standard_output() {
    std::fflush(stdout);
    (void)::_setmode(standard_output_fd, _O_BINARY);
}

// Windows has no SIGPIPE: a write to a pipe without a reader just fails.
void write_standard_error(std::string_view bytes) {
    (void)write_all(2, bytes);
}

}  // namespace kestrane::base
