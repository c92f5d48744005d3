#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace kestrane::pak {

// SHA-256 (FIPS 180-4) of data; the builder derives entity tags from it.
[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace kestrane::pak
