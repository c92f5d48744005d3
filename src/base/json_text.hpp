#pragma once
// What the JSON library reads differently from JSON itself: it takes a leading UTF-8 byte-order
// mark for white space and a NUL byte between tokens for the end of the text, so a value followed
// by a NUL and anything at all would parse. Neither byte is JSON; the readers refuse both.
#include <string_view>

namespace kestrane::base {

inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

[[nodiscard]] inline bool has_bom_or_nul(std::string_view text) {
    return text.starts_with(utf8_bom) || text.find('\0') != std::string_view::npos;
}

}  // namespace kestrane::base
