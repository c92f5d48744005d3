#pragma once
// Which header names and values may go onto the wire: a name is a token, a value holds no byte
// that could end the line early and start a header of its own. The server, its HTTP layer and
// the outbound client all judge headers by these rules.
#include <algorithm>
#include <string_view>

namespace kestrane::base {

// A token character: ASCII letter or digit, or one of !#$%&'*+-.^_`|~
[[nodiscard]] constexpr bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Not empty, token characters only (so no space, colon, control or non-ASCII byte).
[[nodiscard]] constexpr bool is_token(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_token_char);
}

[[nodiscard]] constexpr bool is_header_name(std::string_view name) {
    return is_token(name);
}

// No control byte other than tab, so no CR, LF or NUL; bytes from 0x80 up pass.
[[nodiscard]] constexpr bool is_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

// Printable ASCII and tab only: the form of the headers the server writes itself, which the
// pages read back as plain text.
[[nodiscard]] constexpr bool is_plain_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
}

}  // namespace kestrane::base
