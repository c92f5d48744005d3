#pragma once
// Whose program is at the other end of a loopback TCP connection, from the kernel's socket
// diagnostics (on Windows, the TCP table's owning process and that process's token): the peer's
// socket is looked up by its address and port pair and its owner compared with this process's
// user.
#include "http/socket.hpp"

namespace kestrane::http::detail {

enum class PeerUser {
    same,
    other,
    unknown,       // not found (already gone) or not an IPv4 socket
    not_permitted  // the lookup itself is refused here (some sandboxes; Wine names no process)
};

[[nodiscard]] PeerUser peer_user(const Socket& connected);

}  // namespace kestrane::http::detail
