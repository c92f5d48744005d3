/*
 * Converts between UTF-8 and UTF-16 one code point at a time, decoding to a 32-bit value and
 * encoding that again. Ill-formed input never fails: U+FFFD takes its place in both directions.
 */
#include "base/utf16.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace kestrane::base {

std::u16string utf16_of(std::string_view utf8) {
    // Mending comes first because the loop trusts each lead byte for the length and reads the
    // following bytes without a bounds check.
    const std::string valid = to_valid_utf8(utf8);
    std::u16string units;
    units.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<std::uint8_t>(valid[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x0F for length 3, so E2 82 AC gives 2,
        // then 0x82, then 0x20AC.
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            value = value << 6 | (static_cast<std::uint8_t>(valid[i + k]) & 0x3F);
        }
        i += length;
        if (value < 0x10000) {
            units.push_back(static_cast<char16_t>(value));
        } else {
            // U+1F600 leaves 0xF600, whose upper and lower ten bits give the pair D83D DE00.
            value -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        }
    }
    return units;
}

std::string utf8_of_utf16(std::u16string_view utf16) {
    std::string text;
    text.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t value = utf16[i];
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Takes both halves and steps over the second: D83D DE00 becomes 0x1F600 again.
            value = 0x10000 + ((value - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            // Only the lone half is replaced; the unit after it is read on its own in the next
            // round.
            value = 0xFFFD;
        }
        if (value < 0x80) {
            text.push_back(static_cast<char>(value));
        } else if (value < 0x800) {
            text.push_back(static_cast<char>(0xC0 | value >> 6));
            text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (value < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | value >> 12));
            text.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | value >> 18));
            text.push_back(static_cast<char>(0x80 | (value >> 12 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        }
    }
    return text;
}

}  // namespace kestrane::base
