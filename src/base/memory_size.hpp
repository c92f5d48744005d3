#pragma once
#include <cstdint>

namespace kestrane::base {

// The computer's physical memory in bytes; 4 GiB when the system does not say.
[[nodiscard]] std::uint64_t physical_memory_size();

}  // namespace kestrane::base
