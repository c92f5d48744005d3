#pragma once
// Which header names and values may go onto the wire: a name is a token, a value holds no byte
// that could end the line early and start a header of its own. The server, its HTTP layer and
// the outbound client all judge headers by these rules.
#include <array>
#include <string_view>

namespace kestrane::base {

namespace detail {

// What each byte may be: a token character (ASCII letter or digit, or one of !#$%&'*+-.^_`|~),
// a byte a header value may hold (no control byte other than tab; bytes from 0x80 up pass), a
// byte of a plain value (printable ASCII and tab). One lookup a byte: every header of every
// answer is checked.
enum : unsigned char { token_byte = 1, value_byte = 2, plain_byte = 4 };

constexpr auto byte_classes = [] {
    std::array<unsigned char, 256> classes{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        unsigned char bits = 0;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos) {
            bits |= token_byte;
        }
        if ((byte >= 0x20 || c == '\t') && byte != 0x7f) bits |= value_byte;
        if (c == '\t' || (byte >= 0x20 && byte <= 0x7e)) bits |= plain_byte;
        classes[byte] = bits;
    }
    return classes;
}();

[[nodiscard]] constexpr bool all_of_class(std::string_view text, unsigned char wanted) {
    unsigned char all = wanted;
    for (const char c : text) all &= byte_classes[static_cast<unsigned char>(c)];
    return all != 0;
}

}  // namespace detail

[[nodiscard]] constexpr bool is_token_char(char c) {
    return (detail::byte_classes[static_cast<unsigned char>(c)] & detail::token_byte) != 0;
}

// Not empty, token characters only (so no space, colon, control or non-ASCII byte).
[[nodiscard]] constexpr bool is_token(std::string_view text) {
    return !text.empty() && detail::all_of_class(text, detail::token_byte);
}

[[nodiscard]] constexpr bool is_header_name(std::string_view name) {
    return is_token(name);
}

// No control byte other than tab, so no CR, LF or NUL; bytes from 0x80 up pass.
[[nodiscard]] constexpr bool is_header_value(std::string_view value) {
    return detail::all_of_class(value, detail::value_byte);
}

// Printable ASCII and tab only: the form of the headers the server writes itself, which the
// pages read back as plain text.
[[nodiscard]] constexpr bool is_plain_header_value(std::string_view value) {
    return detail::all_of_class(value, detail::plain_byte);
}

}  // namespace kestrane::base
