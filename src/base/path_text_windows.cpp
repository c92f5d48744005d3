/*
 * Converts between UTF-8 text and the UTF-16 of Windows paths; ill-formed input comes out as
 * U+FFFD, not as an error.
 */
#include "base/path_text.hpp"
#include "base/utf16.hpp"

namespace kestrane::base {

std::filesystem::path path_of_utf8(std::string_view text) {
    return std::filesystem::path(to_wide(text));
}

std::string utf8_of(const std::filesystem::path& path) {
    return from_wide(path.native());
}

std::string generic_utf8_of(const std::filesystem::path& path) {
    return from_wide(path.generic_wstring());
}

}  // namespace kestrane::base
