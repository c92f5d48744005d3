#pragma once
// A second start hands its activation token over on the ping, so that the running window can
// present itself where only a process the desktop started may raise windows (Wayland).
#include <optional>
#include <string_view>

#include "server/context.hpp"

namespace kestrane::server {

// The header of "/__desktop/ping" that carries the token.
inline constexpr std::string_view activation_header = "X-Activation-Token";

// A token as the desktop makes them: 1 to 512 visible ASCII characters, no space.
[[nodiscard]] bool is_activation_token(std::string_view text);

// The ping step: a valid token goes to the presenter, which brings the window forward with it;
// nothing else is done with it. The server listens on 127.0.0.1 only, so the sender is a
// process on this computer.
void present_for_ping(ServerContext& context, std::optional<std::string_view> token);

}  // namespace kestrane::server
