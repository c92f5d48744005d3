#pragma once
#include <string>
#include <string_view>

namespace kestrane::shell {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string valid_utf8(std::string_view bytes);

}  // namespace kestrane::shell
