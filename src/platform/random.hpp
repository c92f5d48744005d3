#pragma once
#include <cstddef>
#include <span>

namespace kestrane::platform {

// Fills the buffer from the system's cryptographic random generator; false if it could not.
[[nodiscard]] bool fill_random(std::span<std::byte> buffer);

}  // namespace kestrane::platform
