#pragma once
// A second start hands the running instance the activation token it was started with.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::shell {

using EnvironmentLookup = std::function<const char*(const char* name)>;

// XDG_ACTIVATION_TOKEN (Wayland), else DESKTOP_STARTUP_ID (X11 startup notification); nothing
// when neither holds a valid token.
[[nodiscard]] std::optional<std::string> activation_token_from(const EnvironmentLookup& lookup);
[[nodiscard]] std::optional<std::string> activation_token_from_environment();

// Pings the running instance on 127.0.0.1:port with the token in its header; true when it
// answered as the program within the limit.
bool hand_over_activation_token(std::uint16_t port, std::string_view token,
                                std::chrono::milliseconds limit);

}  // namespace kestrane::shell
