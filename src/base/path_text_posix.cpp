/*
 * Passes a path's bytes through unchanged both ways; no step checks that they are valid UTF-8.
 */
#include "base/path_text.hpp"

namespace kestrane::base {

std::filesystem::path path_of_utf8(std::string_view text) {
    return std::filesystem::path(text);
}

std::string utf8_of(const std::filesystem::path& path) {
    return path.native();
}

std::string generic_utf8_of(const std::filesystem::path& path) {
    return path.generic_string();
}

}  // namespace kestrane::base
