/*
 * Lifts the process's soft descriptor limit to its hard limit.
 */
#include <sys/resource.h>

#include "http/server.hpp"

namespace kestrane::http {

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    // Raising only the soft limit needs no privilege.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kestrane::http
