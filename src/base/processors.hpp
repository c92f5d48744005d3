#pragma once
#include <cstddef>

namespace kestrane::base {

// How many processors this process may run on (its affinity, as taskset sets it); at least 1.
[[nodiscard]] std::ptrdiff_t usable_processor_count();

}  // namespace kestrane::base
