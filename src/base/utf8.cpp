#include "base/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kestrane::base {

namespace {

// A malformed byte carries the value 0xFFFD with valid false, which tells it from a U+FFFD that
// really stands in the text.
struct Scalar {
    char32_t value = 0;
    std::size_t length = 0;  // bytes taken; 0 only at the end of the text
    bool valid = false;
};

// Decodes the scalar at the start of text; a malformed sequence takes one byte.
Scalar decode_first(std::string_view text) {
    if (text.empty()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 could begin only overlong forms, and leads above 0xF4 only values past
    // U+10FFFF, so they fall to the last branch together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {0xFFFD, 1, false};
    }
    if (text.size() < length) return {0xFFFD, 1, false};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0xFFFD, 1, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // The minimum turns away overlong forms such as E0 80 80, which would spell 0 in three bytes.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {0xFFFD, 1, false};
    }
    return {value, length, true};
}

// How many bytes at the start of a malformed text belong to one ill-formed part: the lead byte
// and as many following bytes as could still continue a well-formed sequence.
std::size_t ill_formed_length(std::string_view text) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    }
    std::size_t length = 1;
    while (length <= need && length < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[length]);
        // Only the first following byte has a narrowed range. F0 80 stops at length 1, as 0x80 is
        // below 0x90, whereas E2 82 before an "A" gives length 2.
        if (byte < (length == 1 ? low : 0x80) || byte > (length == 1 ? high : 0xBF)) break;
        ++length;
    }
    return length;
}

// The code point that ends text, found by stepping back over continuation bytes.
Scalar decode_last(std::string_view text) {
    // A scalar takes at most four bytes, so its lead byte cannot lie further back.
    const std::size_t earliest = text.size() > 4 ? text.size() - 4 : 0;
    for (std::size_t start = text.size(); start-- > earliest;) {
        if ((static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) continue;
        Scalar scalar = decode_first(text.substr(start));
        // For "A" and a stray 0x80, the scalar at "A" stops one byte short of the end, so the last
        // byte is reported as malformed.
        if (scalar.valid && start + scalar.length == text.size()) return scalar;
        break;
    }
    return text.empty() ? Scalar{} : Scalar{0xFFFD, 1, false};
}

// The code points with the White_Space property.
bool is_white_space(char32_t c) {
    constexpr char32_t singles[] = {0x0085, 0x00A0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || (c >= 0x2000 && c <= 0x200A) ||
           std::find(std::begin(singles), std::end(singles), c) != std::end(singles);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        Scalar scalar = decode_first(text);
        if (!scalar.valid) return false;
        text.remove_prefix(scalar.length);
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    // ASCII, the common case, is valid as it stands.
    if (std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(bytes);
    }
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Scalar scalar = decode_first(bytes);
        const std::size_t length = scalar.valid ? scalar.length : ill_formed_length(bytes);
        if (scalar.valid) {
            text.append(bytes.substr(0, length));
        } else {
            text.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(length);
    }
    return text;
}

std::string_view trim_unicode_space(std::string_view text) {
    for (Scalar s = decode_first(text); s.length != 0 && s.valid && is_white_space(s.value);
         s = decode_first(text)) {
        text.remove_prefix(s.length);
    }
    // A malformed byte at the end has valid false and stops the trimming there.
    for (Scalar s = decode_last(text); s.length != 0 && s.valid && is_white_space(s.value);
         s = decode_last(text)) {
        text.remove_suffix(s.length);
    }
    return text;
}

std::string_view first_scalars(std::string_view text, std::size_t max_scalars) {
    std::size_t end = 0;
    for (std::size_t count = 0; count < max_scalars && end < text.size(); ++count) {
        end += decode_first(text.substr(end)).length;
    }
    return text.substr(0, end);
}

}  // namespace kestrane::base
