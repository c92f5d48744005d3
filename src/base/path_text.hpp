#pragma once
// Paths as UTF-8 text and back. std::filesystem::path(std::string) reads the text in the system's
// narrow code page on Windows and path::native() is UTF-16 there, so paths cross from and to text
// only here.
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrane::base {

[[nodiscard]] std::filesystem::path path_of_utf8(std::string_view text);

// The path's bytes on Linux (which need not be UTF-8: to_valid_utf8 mends them where text must
// be valid); on Windows its UTF-16 turned to UTF-8.
[[nodiscard]] std::string utf8_of(const std::filesystem::path& path);

// The same with "/" between the parts on every platform.
[[nodiscard]] std::string generic_utf8_of(const std::filesystem::path& path);

}  // namespace kestrane::base
