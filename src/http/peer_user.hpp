#pragma once
// Whose program is at the other end of a loopback TCP connection, from the kernel's socket
// diagnostics (on Windows, the TCP table's owning process and that process's token): the peer's
// socket is looked up by its address and port pair and its owner compared with this process's
// user. Only a live socket names its owner: one already closed (gone, orphaned, closing or in
// time-wait) reports no user, or root's, whoever made it.
#include "http/socket.hpp"

namespace kestrane::http::detail {

enum class PeerUser {
    same,          // a live, established socket of this user
    other,         // a live socket of another user
    unknown,       // no owner can be established: not found, orphaned, not established, not IPv4
    not_permitted  // the lookup itself is refused here (some sandboxes; Wine names no process)
};

[[nodiscard]] PeerUser peer_user(const Socket& connected);

}  // namespace kestrane::http::detail
