#include <cstring>

#include "pak/package.hpp"
#include "pak/scramble_key.hpp"

namespace kestrane::pak {

// Works on whole 64-bit words: the key, rotated once to the first offset, repeats every 32 bytes,
// so each 32-byte block is four word XORs (which the compiler turns into vector code). On x86-64
// a second copy uses 32-byte vectors where the processor has them, picked once at load time:
// twice as fast on the pieces every answer unscrambles. (Not under the sanitizers: the choosing
// runs before their runtime is set up.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define KESTRANE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define KESTRANE_WIDE_VECTORS
#endif
KESTRANE_WIDE_VECTORS void unscramble(std::span<std::byte> bytes, std::uint64_t first_offset) {
    const std::size_t shift = first_offset % scramble_key_size;
    unsigned char rotated[scramble_key_size];
    for (std::size_t i = 0; i < scramble_key_size; ++i) {
        rotated[i] = scramble_key[(shift + i) % scramble_key_size];
    }
    std::uint64_t words[4];
    std::memcpy(words, rotated, sizeof words);

    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    for (; i + scramble_key_size <= size; i += scramble_key_size) {
        for (std::size_t w = 0; w < 4; ++w) {
            std::uint64_t value;
            std::memcpy(&value, data + i + 8 * w, 8);
            value ^= words[w];
            std::memcpy(data + i + 8 * w, &value, 8);
        }
    }
    for (; i < size; ++i) data[i] ^= rotated[i % scramble_key_size];
}

}  // namespace kestrane::pak
