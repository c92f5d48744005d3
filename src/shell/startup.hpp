#pragma once
#include <span>
#include <string>

namespace kestrane::shell {

inline constexpr int exit_internal_failure = 1;  // reported on standard error only
inline constexpr int exit_package_error = 2;
inline constexpr int exit_no_address = 3;

// The whole start-up sequence; returns the process exit code.
[[nodiscard]] int run_kestrane(std::span<const std::string> arguments);

}  // namespace kestrane::shell
