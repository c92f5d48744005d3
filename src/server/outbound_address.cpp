/*
 * Decides whether a socket address counts as internal. is_internal_address reads the IP out of it
 * and hands IPv4 as a 32-bit number, IPv6 as 16 bytes, to the range checks; an address that yields
 * no IP counts as internal.
 */
#include "server/outbound_address.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "http/socket_address.hpp"

namespace kestrane::server {

namespace {

bool is_internal_ipv4(std::uint32_t host_order) {
    const auto in = [host_order](std::uint32_t network, int prefix) {
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        return (host_order & mask) == network;
    };
    return in(0x00000000, 8) ||   // unspecified, "this network"
           in(0x7F000000, 8) ||   // loopback
           in(0x0A000000, 8) ||   // private
           in(0xAC100000, 12) ||  // private
           in(0xC0A80000, 16) ||  // private
           in(0xA9FE0000, 16);    // link-local
}

bool is_internal_ipv6(const std::array<std::uint8_t, 16>& bytes) {
    const bool first_ten_zero =
        std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; });
    if (first_ten_zero && bytes[10] == 0xFF && bytes[11] == 0xFF) {
        return is_internal_ipv4(std::uint32_t{bytes[12]} << 24 | std::uint32_t{bytes[13]} << 16 |
                                std::uint32_t{bytes[14]} << 8 | bytes[15]);
    }
    const bool first_fifteen_zero =
        std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t b) { return b == 0; });
    if (first_fifteen_zero && (bytes[15] == 0 || bytes[15] == 1)) return true;  // :: and ::1
    if ((bytes[0] & 0xFE) == 0xFC) return true;                                 // fc00::/7
    // The ten-bit prefix takes in second bytes 0x80 to 0xBF, so fe80 through febf.
    return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;                       // fe80::/10
}

}  // namespace

bool is_internal_address(const sockaddr* address, std::size_t length) {
    const auto ip = http::ip_address_of(address, length);
    if (!ip) return true;
    if (ip->family == http::IpAddress::Family::v4) {
        // The first byte goes on top whatever the machine's byte order; widening before the shift
        // keeps a byte of 128 or more out of the sign bit of an int.
        return is_internal_ipv4(std::uint32_t{ip->bytes[0]} << 24 |
                                std::uint32_t{ip->bytes[1]} << 16 |
                                std::uint32_t{ip->bytes[2]} << 8 | ip->bytes[3]);
    }
    return is_internal_ipv6(ip->bytes);
}

}  // namespace kestrane::server
