// Feeds arbitrary bytes to the one-pass head reader and, whenever it takes a head, to the
// general request parser as well: both must read the same method, target, version, fields and
// keep-alive, and the parser must find the head complete with no body. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "http/head_scan.hpp"
#include "http/request_parser.hpp"

namespace {

using namespace kestrane::http;
using namespace kestrane::http::detail;

constexpr std::size_t limit = 4096;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    HeaderList fields;
    const auto head = scan_simple_head(bytes, limit, fields);
    if (!head) return 0;

    RequestParser parser;
    parser.header_limit(limit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    require(!ec && parser.is_header_done() && parser.is_done());
    require(used == head->size);
    require(parser.method == head->method && parser.target == head->target);
    require(parser.version == head->version && parser.keep_alive() == head->keep_alive);
    require(parser.headers.size() == fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        require(parser.headers[i].name == fields[i].name);
        require(parser.headers[i].value == fields[i].value);
    }
    return 0;
}
