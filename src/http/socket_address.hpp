#pragma once
// The IP address inside a system socket address, read without the system's headers by those who
// judge addresses (the relay's redirect guard).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

struct sockaddr;

namespace kestrane::http {

struct IpAddress {
    enum class Family { v4, v6 } family = Family::v4;
    std::array<std::uint8_t, 16> bytes{};  // network order; the first 4 for v4
};

// Nothing for another family or a length too short for its family.
[[nodiscard]] std::optional<IpAddress> ip_address_of(const sockaddr* address, std::size_t length);

}  // namespace kestrane::http
