#pragma once
// Which addresses a redirect from the model service may lead the relay to.
#include <cstddef>

struct sockaddr;

namespace kestrane::server {

// True for an address on this computer or the local network: loopback (127/8, ::1), private
// (10/8, 172.16/12, 192.168/16, fc00::/7), link-local (169.254/16, fe80::/10) and unspecified
// (0/8, ::). An IPv4-mapped IPv6 address counts as its IPv4 address. Other families count too:
// a connection that is not over IP leaves nothing to check.
[[nodiscard]] bool is_internal_address(const sockaddr* address, std::size_t length);

}  // namespace kestrane::server
