/*
 * Multiplies the number of physical pages by the page size, once at the first call; later calls
 * reuse the result.
 */
#include <unistd.h>

#include "base/memory_size.hpp"

namespace kestrane::base {

namespace {

std::uint64_t ask_physical_memory_size() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot tell.
    if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 32;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

std::uint64_t physical_memory_size() {
    static const std::uint64_t size = ask_physical_memory_size();
    return size;
}

}  // namespace kestrane::base
