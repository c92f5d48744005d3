// Where no loader picks a function's copy by the processor (Windows has no ifunc), the copy is
// picked here on the first call: the one built for 32-byte vectors when the processor and the
// system (which must save the wide registers) allow them.
#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include "pak/package.hpp"
#include "pak/unscramble_words.hpp"

namespace kestrane::pak {

namespace {

bool has_avx2() {
#if defined(_MSC_VER)
    int registers[4];
    __cpuid(registers, 0);
    if (registers[0] < 7) return false;
    __cpuid(registers, 1);
    const bool avx_saved = (registers[2] & (1 << 27)) && (registers[2] & (1 << 28));
    if (!avx_saved || (_xgetbv(0) & 6) != 6) return false;
    __cpuidex(registers, 7, 0);
    return (registers[1] & (1 << 5)) != 0;
#else
    return __builtin_cpu_supports("avx2");
#endif
}

using Unscrambler = void (*)(std::span<std::byte>, std::uint64_t);

}  // namespace

void unscramble(std::span<std::byte> bytes, std::uint64_t first_offset) {
    static const Unscrambler chosen =
        has_avx2() ? detail::unscramble_avx2 : detail::unscramble_words;
    chosen(bytes, first_offset);
}

}  // namespace kestrane::pak
