#pragma once
// The unscrambling loop, compiled once per instruction set (see unscramble.cpp and
// unscramble_chosen.cpp). It works on whole 64-bit words: the key, rotated once to the first
// offset, repeats every 32 bytes, so each 32-byte block is four word XORs (which the compiler
// turns into vector code).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "pak/scramble_key.hpp"

namespace kestrane::pak::detail {

// Internal to each file that includes it, so each copy keeps the instruction set of its own file
// (one shared inline copy could be the wide one, picked by the linker for every caller).
namespace {

inline void unscramble_words(std::span<std::byte> bytes, std::uint64_t first_offset) {
    const std::size_t shift = first_offset % scramble_key_size;
    unsigned char rotated[scramble_key_size];
    std::memcpy(rotated, scramble_key.data() + shift, scramble_key_size - shift);
    std::memcpy(rotated + scramble_key_size - shift, scramble_key.data(), shift);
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
    // The last part block: through a whole block on the stack, word by word as above.
    if (i < size) {
        unsigned char block[scramble_key_size] = {};
        std::memcpy(block, data + i, size - i);
        for (std::size_t w = 0; w < 4; ++w) {
            std::uint64_t value;
            std::memcpy(&value, block + 8 * w, 8);
            value ^= words[w];
            std::memcpy(block + 8 * w, &value, 8);
        }
        std::memcpy(data + i, block, size - i);
    }
}

}  // namespace

// The copy built for 32-byte vectors (unscramble_avx2.cpp), where the build makes one.
void unscramble_avx2(std::span<std::byte> bytes, std::uint64_t first_offset);

}  // namespace kestrane::pak::detail
