#pragma once
#include <string_view>

namespace kestrane::server {

// Writes the bytes to standard error whole; a reader that has gone away is no failure.
void write_to_stderr(std::string_view bytes);

}  // namespace kestrane::server
