#include "pak/package.hpp"
#include "pak/unscramble_words.hpp"

namespace kestrane::pak {

// On x86-64 a second copy uses 32-byte vectors where the processor has them, picked once at load
// time by the ELF loader: twice as fast on the pieces every answer unscrambles. (Not under the
// sanitizers: the choosing runs before their runtime is set up.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define KESTRANE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define KESTRANE_WIDE_VECTORS
#endif
KESTRANE_WIDE_VECTORS void unscramble(std::span<std::byte> bytes, std::uint64_t first_offset) {
    detail::unscramble_words(bytes, first_offset);
}

}  // namespace kestrane::pak
