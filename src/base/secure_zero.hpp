#pragma once
// Overwrites memory with zeros in a way the compiler may not drop as a dead store.
#include <cstddef>

namespace kestrane::base {

void secure_zero(void* bytes, std::size_t size) noexcept;

}  // namespace kestrane::base
