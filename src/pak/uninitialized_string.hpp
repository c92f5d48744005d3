#pragma once
#include <cstddef>
#include <string>

namespace kestrane::pak {

// A string of size bytes that the caller overwrites at once, without zero-filling it first.
// The size is captured instead of taken from the callback's argument: libstdc++ 12 passes the
// capacity there, which may be larger.
[[nodiscard]] inline std::string uninitialized_string(std::size_t size) {
    std::string text;
    text.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    return text;
}

}  // namespace kestrane::pak
