/*
 * Fixes which Range header values parse_byte_range accepts and which span of bytes each one
 * selects in a file of a given length. A single table is run by one loop, with nullopt expected
 * wherever no span results.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "server/static_files.hpp"

namespace kestrane::server {
namespace {

using Span = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// The expected span includes both ends, so its last byte is at most length - 1.
struct RangeCase {
    std::string value;
    std::uint64_t length;
    Span expected;
};

// With 1000 bytes, "-100" starts at 1000 - 100 = 900, and an end of 5000 is cut to 999. Whitespace
// around the whole value is ignored, but inside it is refused. An end of 2^64 - 1 still fits and
// is cut to the file. An empty file has no byte to select, so both open forms fail.
TEST(ParseByteRange, AnswersTheTableOfRangeValues) {
    const RangeCase cases[] = {
        {"bytes=-100", 1000, std::pair{900, 999}},
        {"bytes=990-", 1000, std::pair{990, 999}},
        {"bytes=990-5000", 1000, std::pair{990, 999}},
        {"bytes=0-0", 1000, std::pair{0, 0}},
        {"bytes=-5000", 1000, std::pair{0, 999}},  // suffix longer than the file
        {"bytes=+1-+2", 1000, std::pair{1, 2}},
        {"  bytes=1-2\t", 1000, std::pair{1, 2}},
        {"\xC2\xA0"
         "bytes=1-2\xE3\x80\x80",
         1000, std::pair{1, 2}},  // NBSP, ideographic space
        {"bytes=0-18446744073709551615", 10, std::pair{0, 9}},
        {"bytes=1000-", 1000, std::nullopt},
        {"bytes=5-3", 1000, std::nullopt},
        {"bytes=0-1,5-6", 1000, std::nullopt},
        {"bytes=-0", 1000, std::nullopt},
        {"Bytes=1-2", 1000, std::nullopt},
        {"bytes 1-2", 1000, std::nullopt},
        {"bytes=", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=12", 1000, std::nullopt},
        {"bytes=+-2", 1000, std::nullopt},
        {"bytes=1--2", 1000, std::nullopt},
        {"bytes=-1-2", 1000, std::nullopt},
        {"bytes= 1-2", 1000, std::nullopt},
        {"bytes=1 -2", 1000, std::nullopt},
        {"bytes=0x1-2", 1000, std::nullopt},
        {"bytes=0-18446744073709551616", 1000, std::nullopt},  // 2^64 does not fit
        {"bytes=-18446744073709551616", 1000, std::nullopt},
        {"bytes=0-", 0, std::nullopt},
        {"bytes=-1", 0, std::nullopt},
    };
    // The value is printed because the failing line is the same for every row.
    for (const RangeCase& c : cases) {
        EXPECT_EQ(parse_byte_range(c.value, c.length), c.expected) << "Range: " << c.value;
    }
}

}  // namespace
}  // namespace kestrane::server
