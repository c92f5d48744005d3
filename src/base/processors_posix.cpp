/*
 * Counts the processors in the calling thread's affinity mask and tells which one it runs on, with
 * fallbacks when a system call fails.
 */
#include <sched.h>

#include <algorithm>
#include <thread>

#include "base/processors.hpp"

namespace kestrane::base {

std::ptrdiff_t usable_processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
    // hardware_concurrency may answer 0 when it does not know.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t current_processor() {
    const int processor = ::sched_getcpu();
    return processor < 0 ? 0 : static_cast<std::size_t>(processor);
}

}  // namespace kestrane::base
