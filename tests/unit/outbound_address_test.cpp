/*
 * Checks is_internal_address against a table of literal addresses and against inputs it cannot
 * judge. The helper turns each text into a socket address of the family it parses as, so one table
 * can mix IPv4, IPv6 and IPv4-mapped forms. Whatever cannot be judged must count as internal.
 */
#include "server/outbound_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <string>

namespace kestrane::server {
namespace {

bool internal(const std::string& text) {
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return is_internal_address(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    sockaddr_in6 v6{};
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return is_internal_address(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

TEST(InternalAddress, ThisComputerAndTheLocalNetworkAreInternal) {
    struct Case {
        std::string address;
        bool internal;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.255.1.2", true},
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.1", true},
        {"169.254.169.254", true},
        {"0.0.0.0", true},
        {"0.1.2.3", true},
        {"::1", true},
        {"::", true},
        {"fc00::1", true},
        {"fd12:3456::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.1.2.3", true},
        {"::ffff:192.168.0.1", true},
        // Neighbours of the ranges, and ordinary addresses elsewhere.
        {"172.15.255.255", false},
        {"172.32.0.0", false},
        {"192.167.255.255", false},
        {"169.253.0.1", false},
        {"11.0.0.1", false},
        {"128.0.0.1", false},
        {"93.184.216.34", false},
        {"1.1.1.1", false},
        {"fec0::1", false},
        {"fbff::1", false},
        {"2001:db8::1", false},
        {"::2", false},
        {"::ffff:93.184.216.34", false},
    };
    for (const Case& c : cases) EXPECT_EQ(internal(c.address), c.internal) << c.address;
}

TEST(InternalAddress, WhatCannotBeCheckedIsRefused) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_TRUE(is_internal_address(reinterpret_cast<const sockaddr*>(&local), sizeof local));
    sockaddr_in cut{};
    cut.sin_family = AF_INET;
    // Four bytes cover the family and the port but stop short of sin_addr, so the family alone
    // must not be enough for an answer of false.
    EXPECT_TRUE(is_internal_address(reinterpret_cast<const sockaddr*>(&cut), 4));
    EXPECT_TRUE(is_internal_address(nullptr, 0));
}

}  // namespace
}  // namespace kestrane::server
