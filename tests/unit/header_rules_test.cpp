// The one rule set for header names and values on the wire.
#include <gtest/gtest.h>

#include <string>

#include "base/header_rules.hpp"

namespace kestrane::base {
namespace {

struct ValueCase {
    std::string value;
    bool sendable;  // is_header_value
    bool plain;     // is_plain_header_value
};

TEST(HeaderRules, NamesAreTokens) {
    EXPECT_TRUE(is_header_name("Content-Type"));
    EXPECT_TRUE(is_header_name("X-Odd!#$%&'*+.^_`|~"));
    const std::string bad_names[] = {"",
                                     "Bad Name",
                                     "Bad:Name",
                                     "B\xC3\xA4"
                                     "d",
                                     "X(y)",
                                     "X\"y",
                                     "X-CR\r",
                                     std::string("X\0y", 3)};
    for (const std::string& bad : bad_names) EXPECT_FALSE(is_header_name(bad)) << bad;
}

// The fault guarded here: a value holding CR or LF ends the header line early and lets the rest
// of the value stand as a header of its own.
TEST(HeaderRules, ValuesCannotEndTheLine) {
    const ValueCase cases[] = {
        {"text/html; charset=utf-8", true, true},
        {"", true, true},
        {"a\tb", true, true},
        {" !~", true, true},
        {"caf\xC3\xA9", true, false},
        {"a\rb", false, false},
        {"a\r\nSet-Cookie: x=1", false, false},
        {"a\nb", false, false},
        {std::string("a\0b", 3), false, false},
        {"a\x7F", false, false},
        {"a\x1F", false, false},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(is_header_value(c.value), c.sendable) << c.value;
        EXPECT_EQ(is_plain_header_value(c.value), c.plain) << c.value;
    }
}

}  // namespace
}  // namespace kestrane::base
