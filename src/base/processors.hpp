#pragma once
#include <cstddef>

namespace kestrane::base {

// How many processors this process may run on (its affinity, as taskset sets it); at least 1.
[[nodiscard]] std::ptrdiff_t usable_processor_count();

// The processor running the calling thread now (it may move on at any time), 0 when unknown.
[[nodiscard]] std::size_t current_processor();

}  // namespace kestrane::base
