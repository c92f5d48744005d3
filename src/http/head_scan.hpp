#pragma once
// The common request head read in one pass, without the general parser: a request line of a
// method, a target and HTTP/1.0 or HTTP/1.1, then header lines of a token name and a value of
// visible bytes, and no body. Whatever this does not take (a body, a folded line, a
// Connection list other than one "close" or "keep-alive", an upgrade, a byte out of place, a
// head not yet whole) is left to the general parser, which reads what this reads exactly as
// this does, and gives the errors.
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/server.hpp"

namespace kestrane::http::detail {

struct SimpleHead {
    std::string_view method;  // views into the scanned bytes
    std::string_view target;
    int version = 11;  // 10 or 11
    bool keep_alive = true;
    std::size_t size = 0;  // bytes through the empty line
};

// bytes: the buffered input from the request line on. A head must end before limit bytes.
// headers receives the fields (with surrounding blanks trimmed) when the head is taken.
[[nodiscard]] std::optional<SimpleHead> scan_simple_head(std::string_view bytes, std::size_t limit,
                                                         HeaderList& headers);

}  // namespace kestrane::http::detail
