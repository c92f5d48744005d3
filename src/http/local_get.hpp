#pragma once
// A one-off GET to an address on this computer, without any proxy (the single-instance probe).
#include <chrono>
#include <optional>
#include <string>

namespace kestrane::http {

struct LocalAnswer {
    long status = 0;
    std::string body;
};

// Nothing when the request failed or took longer than time_limit in all; a body longer than
// body_limit counts as a failure.
[[nodiscard]] std::optional<LocalAnswer> local_get(const std::string& url,
                                                   std::chrono::milliseconds time_limit,
                                                   std::size_t body_limit = 4096);

}  // namespace kestrane::http
