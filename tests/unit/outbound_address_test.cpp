// The redirect guard's address table: each row of the two special-purpose registries, with an
// address inside it at each end and, where a neighbour is ordinary, one just outside.
#include "server/outbound_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <string>

namespace kestrane::server {
namespace {

bool global(const std::string& text) {
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return is_global_address(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    sockaddr_in6 v6{};
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return is_global_address(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

TEST(GlobalAddress, EveryRowOfTheRegistries) {
    struct Row {
        const char* range;
        std::vector<std::string> refused;
        std::vector<std::string> allowed;  // neighbours, or exceptions inside the range
    };
    const Row rows[] = {
        {"0.0.0.0/8", {"0.0.0.0", "0.255.255.255"}, {"1.0.0.0"}},
        {"10.0.0.0/8", {"10.0.0.0", "10.255.255.255"}, {"9.255.255.255", "11.0.0.0"}},
        {"100.64.0.0/10", {"100.64.0.0", "100.127.255.255"}, {"100.63.255.255", "100.128.0.0"}},
        {"127.0.0.0/8", {"127.0.0.1", "127.255.255.255"}, {"128.0.0.0"}},
        {"169.254.0.0/16", {"169.254.0.0", "169.254.169.254"}, {"169.253.255.255", "169.255.0.0"}},
        {"172.16.0.0/12", {"172.16.0.0", "172.31.255.255"}, {"172.15.255.255", "172.32.0.0"}},
        {"192.0.0.0/24",
         {"192.0.0.0", "192.0.0.8", "192.0.0.170", "192.0.0.255"},
         {"192.0.0.9", "192.0.0.10", "192.0.1.0"}},
        {"192.0.2.0/24", {"192.0.2.0", "192.0.2.255"}, {"192.0.3.0"}},
        {"192.31.196.0/24", {}, {"192.31.196.1"}},
        {"192.52.193.0/24", {}, {"192.52.193.1"}},
        {"192.88.99.0/24", {"192.88.99.1"}, {"192.88.98.255", "192.88.100.0"}},
        {"192.168.0.0/16", {"192.168.0.0", "192.168.255.255"}, {"192.167.255.255", "192.169.0.0"}},
        {"192.175.48.0/24", {}, {"192.175.48.1"}},
        {"198.18.0.0/15", {"198.18.0.0", "198.19.255.255"}, {"198.17.255.255", "198.20.0.0"}},
        {"198.51.100.0/24", {"198.51.100.0", "198.51.100.255"}, {"198.51.101.0"}},
        {"203.0.113.0/24", {"203.0.113.0", "203.0.113.255"}, {"203.0.112.255"}},
        {"224.0.0.0/4", {"224.0.0.1", "239.255.255.255"}, {"223.255.255.255"}},
        {"240.0.0.0/4", {"240.0.0.0", "255.255.255.254"}, {}},
        {"255.255.255.255/32", {"255.255.255.255"}, {}},
        {"ordinary IPv4", {}, {"1.1.1.1", "93.184.216.34", "100.63.0.1", "223.1.2.3"}},

        {"::/128 and ::1/128", {"::", "::1", "::2"}, {}},
        {"::ffff:0:0/96",
         {"::ffff:127.0.0.1", "::ffff:100.64.0.1", "::ffff:10.1.2.3"},
         {"::ffff:93.184.216.34"}},
        {"64:ff9b::/96", {"64:ff9b::7f00:1", "64:ff9b::a00:1"}, {"64:ff9b::5db8:d822"}},
        {"64:ff9b:1::/48", {"64:ff9b:1::1", "64:ff9b:1:ffff::1"}, {}},
        {"100::/64", {"100::", "100::ffff:ffff:ffff:ffff"}, {}},
        {"2001::/23",
         {"2001::1", "2001:1ff:ffff::1", "2001:1::4"},
         {"2001:1::1", "2001:1::2", "2001:1::3", "2001:200::1"}},
        {"2001:2::/48", {"2001:2::1", "2001:2:0:ffff::1"}, {}},
        {"2001:3::/32", {}, {"2001:3::1"}},
        {"2001:4:112::/48", {}, {"2001:4:112::1"}},
        {"2001:10::/28", {"2001:10::1", "2001:1f:ffff::1"}, {}},
        {"2001:20::/28", {}, {"2001:20::1", "2001:2f:ffff::1"}},
        {"2001:30::/28", {}, {"2001:30::1"}},
        {"2001:db8::/32", {"2001:db8::1", "2001:db8:ffff::1"}, {"2001:db9::1"}},
        {"2002::/16", {"2002:7f00:1::1", "2002:ffff::1"}, {"2003::1"}},
        {"2620:4f:8000::/48", {}, {"2620:4f:8000::1"}},
        {"3fff::/20", {"3fff::1", "3fff:fff::1"}, {"3fff:1000::1"}},
        {"5f00::/16", {"5f00::1", "5f00:ffff::1"}, {}},
        {"fc00::/7", {"fc00::1", "fdff:ffff::1"}, {}},
        {"fe80::/10", {"fe80::1", "febf::1"}, {}},
        {"outside 2000::/3", {"fec0::1", "ff02::1", "4000::1", "1fff::1", "e000::1"}, {}},
        {"ordinary IPv6", {}, {"2606:4700::1111", "2a00:1450::1", "3ffe::1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        for (const auto& address : row.refused) EXPECT_FALSE(global(address)) << address;
        for (const auto& address : row.allowed) EXPECT_TRUE(global(address)) << address;
    }
}

TEST(GlobalAddress, WhatCannotBeCheckedIsRefused) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_FALSE(is_global_address(reinterpret_cast<const sockaddr*>(&local), sizeof local));
    sockaddr_in cut{};
    cut.sin_family = AF_INET;
    EXPECT_FALSE(is_global_address(reinterpret_cast<const sockaddr*>(&cut), 4));
    EXPECT_FALSE(is_global_address(nullptr, 0));
}

}  // namespace
}  // namespace kestrane::server
