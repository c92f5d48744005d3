/*
 * Lowers and compares text byte by byte through ascii_lower, so bytes from 0x80 up keep their
 * value and must match exactly to compare equal.
 */
#include "base/ascii.hpp"

#include <algorithm>

namespace kestrane::base {

std::string to_ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), ascii_lower);
    return lowered;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

}  // namespace kestrane::base
