/*
 * Checks the hexadecimal setting first and converts it afterwards, both during compilation, so a
 * malformed setting stops the build and no parsing is left for run time.
 */
#pragma once
// The 32-byte package scramble key, parsed at compile time from the build setting.
#include <array>
#include <cstdint>
#include <string_view>

#include "build_settings.hpp"

namespace kestrane::pak {

inline constexpr std::size_t scramble_key_size = 32;
using ScrambleKey = std::array<std::uint8_t, scramble_key_size>;

namespace detail {

// Accepts both letter cases; -1 marks any other character, which is what is_key_hex tests for.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool is_key_hex(std::string_view hex) {
    if (hex.size() != 2 * scramble_key_size) return false;
    for (char c : hex) {
        if (hex_digit_value(c) < 0) return false;
    }
    return true;
}

// Expects text that passed is_key_hex, as it checks neither length nor digits. Each pair has its
// high digit first: "1f" gives 1 * 16 + 15 = 31.
constexpr ScrambleKey parse_key_hex(std::string_view hex) {
    ScrambleKey key{};
    for (std::size_t i = 0; i < scramble_key_size; ++i) {
        key[i] = static_cast<std::uint8_t>(hex_digit_value(hex[2 * i]) * 16 +
                                           hex_digit_value(hex[2 * i + 1]));
    }
    return key;
}

}  // namespace detail

static_assert(detail::is_key_hex(build::scramble_key_hex),
              "the scramble key must be 64 hexadecimal digits (32 bytes)");

inline constexpr ScrambleKey scramble_key = detail::parse_key_hex(build::scramble_key_hex);

}  // namespace kestrane::pak
