/*
 * Checks, repairs, trims and cuts UTF-8 text. The public functions share one strict decoder, which
 * reports either a scalar with its length or the size of a broken part, and each caller decides
 * what a broken part means: validation fails, repair writes U+FFFD, trimming stops and cutting
 * counts a single byte. Trimming and cutting return views into the caller's text, which must
 * outlive them.
 */
#include "server/unicode_text.hpp"

#include <cstdint>

namespace kestrane::server {

namespace {

struct Decoded {
    char32_t scalar = 0;
    std::size_t length = 0;      // bytes used; 0 when no valid sequence starts here
    std::size_t ill_formed = 1;  // bytes of the maximal ill-formed part when length is 0
};

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Reads the lead byte unchecked, so pos must be below text.size(). For E2 82 AC the value grows
// from 2 to 0x82 to 0x20AC, and the length is 3.
Decoded decode_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1, 0};

    std::size_t need = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    char32_t value = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (in_range(lead, 0xC2, 0xDF)) {
        need = 1;
        value = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (in_range(lead, 0xF0, 0xF4)) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 0, 1};
    }

    for (std::size_t i = 1; i <= need; ++i) {
        // Text that ends too early makes the bytes read so far one broken part: a final E2 82
        // reports 2.
        if (pos + i >= text.size()) return {0, 0, i};
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        const bool fits =
            i == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
        // The byte that does not fit is not counted, so the caller decodes it afresh: E2 41
        // reports 1 and the letter A survives.
        if (!fits) return {0, 0, i};
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, need + 1, 0};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (d.length == 0) return false;
        pos += d.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (d.length != 0) {
            out.append(bytes.substr(pos, d.length));
            pos += d.length;
        } else {
            out.append("\xEF\xBF\xBD");
            // On failure this is at least 1, so the loop moves on.
            pos += d.ill_formed;
        }
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_at(text, begin);
        if (d.length == 0 || !is_white_space(d.scalar)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last character starts at the last byte that is not a continuation byte.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const Decoded d = decode_at(text, start);
        // The character must fill the whole stretch up to end. With 20 80 the search goes back to
        // the space, but its length 1 is not 2, so the stray byte stops the trimming.
        if (d.length != end - start || !is_white_space(d.scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_scalars(std::string_view text, std::size_t max_scalars) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < max_scalars && pos < text.size(); ++count) {
        const Decoded d = decode_at(text, pos);
        // Unlike in to_valid_utf8, a cut-off E2 82 counts as two here, one for each byte.
        pos += d.length != 0 ? d.length : 1;
    }
    return text.substr(0, pos);
}

}  // namespace kestrane::server
