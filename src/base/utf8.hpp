#pragma once
// UTF-8 text as Unicode scalar values: validation, mending, trimming, cutting by length.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The bytes with each maximal ill-formed part (a lead byte and the continuation bytes that may
// follow it, or one stray byte) replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// Without leading and trailing code points that have the Unicode White_Space property.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

// The first max_scalars scalar values (a malformed byte counts as one).
[[nodiscard]] std::string_view first_scalars(std::string_view text, std::size_t max_scalars);

}  // namespace kestrane::base
