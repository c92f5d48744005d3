#pragma once
// Which addresses a redirect from the model service may lead the relay to: only those the
// Internet can reach, by IANA's special-purpose address registries for IPv4 and IPv6.
#include <cstddef>

struct sockaddr;

namespace kestrane::server {

// True for an address that is globally reachable: not this computer, the local or carrier
// network, a documentation, benchmarking, translation-only, multicast, broadcast or reserved
// range. An IPv4-mapped address and one of the well-known IPv4/IPv6 translation prefix count as
// the IPv4 address they hold. Anything that is not IPv4 or IPv6 (or is cut short) is not: it
// leaves nothing to check.
[[nodiscard]] bool is_global_address(const sockaddr* address, std::size_t length);

}  // namespace kestrane::server
