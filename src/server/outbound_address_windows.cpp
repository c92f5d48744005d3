/*
 * Answers is_internal_address from the Winsock structures: the family field picks the IPv4 or IPv6
 * reading, and a null, too short or other address counts as internal.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "server/outbound_address.hpp"

namespace kestrane::server {

bool is_internal_address(const sockaddr* address, std::size_t length) {
    if (address == nullptr || length < sizeof(ADDRESS_FAMILY)) return true;
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4{};
        // Copied out rather than cast, so the caller's buffer needs no particular alignment.
        std::memcpy(&v4, address, sizeof v4);
        return is_internal_ipv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
        return is_internal_ipv6(bytes);
    }
    return true;
}

}  // namespace kestrane::server
