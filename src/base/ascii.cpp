/*
 * Lowercases and searches text byte by byte with the header's ASCII helpers, so bytes of UTF-8
 * sequences are left as they are.
 */
#include "base/ascii.hpp"

#include <algorithm>

namespace kestrane::base {

std::string to_ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), ascii_lower);
    return lowered;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    // Adding to at, not subtracting the sizes, avoids unsigned wrap-around: a part of 5 in a text
    // of 3 gives 0 + 5 <= 3, and the loop never runs.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (equals_ignoring_case(text.substr(at, part.size()), part)) return true;
    }
    return false;
}

}  // namespace kestrane::base
