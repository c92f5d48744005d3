// Built with 32-byte vectors allowed (-mavx2, /arch:AVX2); called only where the processor has
// them.
#include "pak/unscramble_words.hpp"

namespace kestrane::pak::detail {

void unscramble_avx2(std::span<std::byte> bytes, std::uint64_t first_offset) {
    unscramble_words(bytes, first_offset);
}

}  // namespace kestrane::pak::detail
