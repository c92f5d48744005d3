/*
 * Asks Windows once, at the first call, and keeps the total for later calls.
 */
#include <windows.h>

#include "base/memory_size.hpp"

namespace kestrane::base {

namespace {

std::uint64_t ask_physical_memory_size() {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::uint64_t{1} << 32;
    return status.ullTotalPhys;
}

}  // namespace

std::uint64_t physical_memory_size() {
    static const std::uint64_t size = ask_physical_memory_size();
    return size;
}

}  // namespace kestrane::base
