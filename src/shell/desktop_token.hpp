#pragma once
#include <optional>
#include <string>

namespace kestrane::shell {

// 48 lower-case hex digits from 24 random bytes, new on every start; empty if no random bytes
// could be had (the program then cannot guard its desktop API and does not start).
[[nodiscard]] std::optional<std::string> generate_desktop_token();

}  // namespace kestrane::shell
