/*
 * Turns random bytes into a hex token, or gives nothing when the random source fails.
 */
#include "shell/desktop_token.hpp"

#include <array>
#include <cstddef>

#include "platform/random.hpp"

namespace kestrane::shell {

std::optional<std::string> generate_desktop_token() {
    std::array<std::byte, 24> bytes{};
    if (!platform::fill_random(bytes)) return std::nullopt;
    constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (std::byte b : bytes) {
        auto value = std::to_integer<unsigned>(b);
        // The high half goes first: 0xA7 becomes a, then 7.
        token.push_back(digits[value >> 4]);
        token.push_back(digits[value & 0xF]);
    }
    return token;
}

}  // namespace kestrane::shell
