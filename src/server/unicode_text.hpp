#pragma once
// UTF-8 helpers for text that arrives as raw bytes (request targets, header values, files).
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::server {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid UTF-8 sequence (each maximal ill-formed part) replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// Without the Unicode White_Space characters at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The number of bytes taken by the first max_characters characters; a byte that starts no
// valid sequence counts as one character, and no valid sequence is ever cut.
[[nodiscard]] std::size_t utf8_prefix_bytes(std::string_view text, std::size_t max_characters);

}  // namespace kestrane::server
