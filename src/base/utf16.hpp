#pragma once
// UTF-8, the form of every text inside Kestrane, and UTF-16, the form Windows takes. Text crosses
// into UTF-16 only at a Windows call (to_wide) and comes back at once (from_wide).
#include <string>
#include <string_view>

namespace kestrane::base {

// Ill-formed UTF-8 becomes U+FFFD as to_valid_utf8 does; characters outside the Basic
// Multilingual Plane become surrogate pairs.
[[nodiscard]] std::u16string utf16_of(std::string_view utf8);

// A lone surrogate becomes U+FFFD.
[[nodiscard]] std::string utf8_of_utf16(std::u16string_view utf16);

// The same for Windows' wchar_t, a UTF-16 unit there. The string's c_str() is the terminating NUL
// every Windows call wants.
[[nodiscard]] inline std::wstring to_wide(std::string_view utf8) {
    const std::u16string units = utf16_of(utf8);
    return std::wstring(units.begin(), units.end());
}

[[nodiscard]] inline std::string from_wide(std::wstring_view wide) {
    std::u16string units;
    units.reserve(wide.size());
    for (const wchar_t unit : wide) units.push_back(static_cast<char16_t>(unit));
    return utf8_of_utf16(units);
}

}  // namespace kestrane::base
