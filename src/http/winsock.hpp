#pragma once
// Winsock must be started once in a process before its first socket call.
namespace kestrane::http::detail {

// Starts it on the first call; false when it cannot be started.
[[nodiscard]] bool start_winsock();

}  // namespace kestrane::http::detail
