#pragma once
// ASCII letters only: header names, file extensions and MIME patterns compare without regard to
// case, and no locale may change what counts as a letter.
#include <string>
#include <string_view>

namespace kestrane::base {

[[nodiscard]] constexpr bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

[[nodiscard]] constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text without the blanks (spaces and tabs) at either end.
[[nodiscard]] constexpr std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The text with A-Z turned into a-z; every other byte as it was.
[[nodiscard]] std::string to_ascii_lower(std::string_view text);

// Same length and the same bytes once A-Z are taken for a-z.
[[nodiscard]] constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Whether text holds part anywhere, A-Z taken for a-z on both sides.
[[nodiscard]] bool contains_ignoring_case(std::string_view text, std::string_view part);

}  // namespace kestrane::base
