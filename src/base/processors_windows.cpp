/*
 * Counts the set bits of the process's affinity mask, so a mask of 0b1011 gives 3, and asks
 * Windows for the current processor's number.
 */
#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "base/processors.hpp"

namespace kestrane::base {

std::ptrdiff_t usable_processor_count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // An empty mask would count as 0 processors, so it takes the fallback too.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        return std::popcount(static_cast<unsigned long long>(process));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t current_processor() {
    return ::GetCurrentProcessorNumber();
}

}  // namespace kestrane::base
