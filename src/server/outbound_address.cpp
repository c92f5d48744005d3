#include "server/outbound_address.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "http/socket_address.hpp"

namespace kestrane::server {

namespace {

using Bytes = std::array<std::uint8_t, 16>;

struct Range {
    Bytes prefix;
    int length;  // bits
    bool global;
};

// IPv4 ranges sit in the IPv4-mapped block, ::ffff:0:0/96, so one table holds both families.
constexpr Range v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int length,
                   bool global) {
    return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}, 96 + length, global};
}

constexpr Range v6(std::initializer_list<std::uint16_t> groups, int length, bool global) {
    Range range{{}, length, global};
    std::size_t at = 0;
    for (std::uint16_t group : groups) {
        range.prefix[at++] = static_cast<std::uint8_t>(group >> 8);
        range.prefix[at++] = static_cast<std::uint8_t>(group & 0xFF);
    }
    return range;
}

// The longest matching prefix decides. Rows follow the two registries; the first rows give what
// holds outside them (IPv4 unicast is global, IPv6 only within 2000::/3, the global unicast
// space), and multicast and limited broadcast, which no connection may go to, come after.
constexpr Range ranges[] = {
    v6({}, 0, false), v6({0x2000}, 3, true), v4(0, 0, 0, 0, 0, true),

    // IPv4 special-purpose registry.
    v4(0, 0, 0, 0, 8, false),           // "this network"
    v4(10, 0, 0, 0, 8, false),          // private
    v4(100, 64, 0, 0, 10, false),       // shared address space (carrier NAT, mesh networks)
    v4(127, 0, 0, 0, 8, false),         // loopback
    v4(169, 254, 0, 0, 16, false),      // link-local
    v4(172, 16, 0, 0, 12, false),       // private
    v4(192, 0, 0, 0, 24, false),        // IETF protocol assignments
    v4(192, 0, 0, 9, 32, true),         // port control anycast
    v4(192, 0, 0, 10, 32, true),        // relay (TURN) anycast
    v4(192, 0, 2, 0, 24, false),        // documentation
    v4(192, 31, 196, 0, 24, true),      // AS112
    v4(192, 52, 193, 0, 24, true),      // AMT
    v4(192, 88, 99, 0, 24, false),      // deprecated 6to4 relay anycast
    v4(192, 168, 0, 0, 16, false),      // private
    v4(192, 175, 48, 0, 24, true),      // AS112 direct delegation
    v4(198, 18, 0, 0, 15, false),       // benchmarking
    v4(198, 51, 100, 0, 24, false),     // documentation
    v4(203, 0, 113, 0, 24, false),      // documentation
    v4(240, 0, 0, 0, 4, false),         // reserved
    v4(255, 255, 255, 255, 32, false),  // limited broadcast
    v4(224, 0, 0, 0, 4, false),         // multicast

    // IPv6 special-purpose registry (::/128, ::1/128 and ::ffff:0:0/96 lie outside 2000::/3;
    // mapped addresses are looked up as IPv4 above).
    v6({0x0064, 0xff9b, 0x0001}, 48, false),                 // local-use translation
    v6({0x0100}, 64, false),                                 // discard-only
    v6({0x2001}, 23, false),                                 // IETF protocol assignments
    v6({0x2001, 0x0001, 0, 0, 0, 0, 0, 0x0001}, 128, true),  // port control anycast
    v6({0x2001, 0x0001, 0, 0, 0, 0, 0, 0x0002}, 128, true),  // relay (TURN) anycast
    v6({0x2001, 0x0001, 0, 0, 0, 0, 0, 0x0003}, 128, true),  // DNS-SD service registration
    v6({0x2001, 0x0002}, 48, false),                         // benchmarking
    v6({0x2001, 0x0003}, 32, true),                          // AMT
    v6({0x2001, 0x0004, 0x0112}, 48, true),                  // AS112
    v6({0x2001, 0x0010}, 28, false),                         // deprecated ORCHID
    v6({0x2001, 0x0020}, 28, true),                          // ORCHIDv2
    v6({0x2001, 0x0030}, 28, true),                          // drone remote ID
    v6({0x2001, 0x0db8}, 32, false),                         // documentation
    v6({0x2002}, 16, false),                                 // 6to4
    v6({0x2620, 0x004f, 0x8000}, 48, true),                  // AS112 direct delegation
    v6({0x3fff}, 20, false),                                 // documentation
    v6({0x5f00}, 16, false),                                 // segment routing
    v6({0xfc00}, 7, false),                                  // unique local
    v6({0xfe80}, 10, false),                                 // link-local
};

bool in_range(const Bytes& address, const Range& range) {
    const int whole = range.length / 8;
    if (!std::equal(address.begin(), address.begin() + whole, range.prefix.begin())) return false;
    const int rest = range.length % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address[whole] & mask) == (range.prefix[whole] & mask);
}

bool is_global(Bytes address) {
    // The well-known translation prefix 64:ff9b::/96 reaches the IPv4 address it holds.
    constexpr Bytes translation = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::equal(address.begin(), address.begin() + 12, translation.begin())) {
        std::fill(address.begin(), address.begin() + 10, std::uint8_t{0});
        address[10] = address[11] = 0xFF;
    }
    const Range* best = nullptr;
    for (const Range& range : ranges) {
        if (in_range(address, range) && (!best || range.length > best->length)) best = &range;
    }
    return best != nullptr && best->global;
}

}  // namespace

bool is_global_address(const sockaddr* address, std::size_t length) {
    const auto ip = http::ip_address_of(address, length);
    if (!ip) return false;
    if (ip->family == http::IpAddress::Family::v6) return is_global(ip->bytes);
    Bytes mapped{};
    mapped[10] = mapped[11] = 0xFF;
    std::copy_n(ip->bytes.begin(), 4, mapped.begin() + 12);
    return is_global(mapped);
}

}  // namespace kestrane::server
