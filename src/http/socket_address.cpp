/*
 * Copies the IPv4 or IPv6 address out of a system socket address, checking the length before each
 * read.
 */
#include <cstring>

#include "http/socket_address.hpp"
#include "socket_system.hpp"

namespace kestrane::http {

std::optional<IpAddress> ip_address_of(const sockaddr* address, std::size_t length) {
    if (address == nullptr || length < sizeof(address->sa_family)) return std::nullopt;
    IpAddress ip;
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        // Copying into a local structure avoids reading through a pointer of the wrong type or
        // alignment.
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        // The family is already v4 by default; the other 12 bytes stay zero.
        std::memcpy(ip.bytes.data(), &v4.sin_addr, 4);
        return ip;
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        ip.family = IpAddress::Family::v6;
        std::memcpy(ip.bytes.data(), &v6.sin6_addr, 16);
        return ip;
    }
    return std::nullopt;
}

}  // namespace kestrane::http
