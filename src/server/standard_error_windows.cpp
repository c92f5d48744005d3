#include <cstdio>
#include <string>

#include "server/standard_error.hpp"

namespace kestrane::server {

// Windows raises no signal for a pipe without a reader; a program without a console has no
// standard error at all, and the write then fails quietly.
void write_to_stderr(std::string_view bytes) {
    const std::string copy(bytes);
    std::fwrite(copy.data(), 1, copy.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kestrane::server
