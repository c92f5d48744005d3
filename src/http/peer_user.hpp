#pragma once
// Whose program is at the other end of a loopback TCP connection, from the kernel's socket
// diagnostics: the peer's socket is looked up by its address and port pair and its owner
// compared with this process's user.
namespace kestrane::http::detail {

enum class PeerUser {
    same,
    other,
    unknown,       // not found (already gone) or not an IPv4 socket
    not_permitted  // the lookup itself is refused here (some sandboxes)
};

[[nodiscard]] PeerUser peer_user(int connected_fd);

}  // namespace kestrane::http::detail
