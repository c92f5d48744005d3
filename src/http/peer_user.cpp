/*
 * Asks the kernel over a netlink socket which user owns the far end of an IPv4 TCP connection, and
 * compares that user with this process's effective one. Both addresses come from the connected
 * socket and go out swapped in one request, which one reply answers. The netlink socket and the
 * refusal flag belong to the calling thread, so they need no lock, and a refusal is remembered for
 * that thread's later calls.
 */
#include "http/peer_user.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_descriptor.hpp"

namespace kestrane::http::detail {

namespace {

using Descriptor = base::FileDescriptor;

// Sent as one block: the header's size is already a multiple of netlink's alignment, so the
// request lies right behind it, where the kernel looks for it.
struct LookupMessage {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// One diagnostics socket per thread that accepts; made on first use.
thread_local Descriptor diag_socket;
thread_local bool diag_refused = false;

}  // namespace

PeerUser peer_user(const Socket& connected) {
    const int connected_fd = static_cast<int>(connected.native());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(connected_fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(connected_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        return PeerUser::unknown;
    }
    // Tested after the address families, so a connection that is not IPv4 stays unknown even on a
    // refused thread.
    if (diag_refused) return PeerUser::not_permitted;
    if (!diag_socket.valid()) {
        diag_socket =
            Descriptor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        if (!diag_socket.valid()) {
            diag_refused = true;
            return PeerUser::not_permitted;
        }
    }

    // The peer's socket: its source is the peer's address, its destination ours.
    LookupMessage message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag this asks for one exact socket, not a list.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // Ports and addresses are copied unconverted, as both structures hold them in network byte
    // order. For a client at port 50000 connected to our 8080, the source port is 50000 and the
    // destination 8080.
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    // The peer socket's cookie is not known here, so the match rests on the addresses and ports.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // The port id left at zero addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag_socket.get(), &message, sizeof message, 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        // Other send errors are not remembered: the next call tries again.
        if (errno == EPERM || errno == EACCES) diag_refused = true;
        return diag_refused ? PeerUser::not_permitted : PeerUser::unknown;
    }
    alignas(nlmsghdr) char reply[1024];
    ssize_t got = ::recv(diag_socket.get(), reply, sizeof reply, 0);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return PeerUser::unknown;
    auto* header = reinterpret_cast<nlmsghdr*>(reply);
    if (!NLMSG_OK(header, static_cast<unsigned>(got))) return PeerUser::unknown;
    // A socket that is already gone is also reported as an error message, and ends as unknown.
    if (header->nlmsg_type == NLMSG_ERROR) {
        auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == -EPERM || error->error == -EACCES) {
            diag_refused = true;
            return PeerUser::not_permitted;
        }
        return PeerUser::unknown;
    }
    // The length is checked before the owner is read from the payload.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return PeerUser::unknown;
    }
    auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
    return found->idiag_uid == ::geteuid() ? PeerUser::same : PeerUser::other;
}

}  // namespace kestrane::http::detail
