#include "http/server.hpp"

namespace kestrane::http {

// Sockets and files are handles on Windows, with no per-process limit to raise.
void raise_descriptor_limit() {}

}  // namespace kestrane::http
