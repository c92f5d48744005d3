// The text rules the settings endpoint and the key store apply to page input.
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace {

using kestrane::base::first_scalars;
using kestrane::base::is_valid_utf8;
using kestrane::base::trim_unicode_space;

// Inner spaces stay, as in "x y". The zero width space, the byte-order mark and U+180E lack the
// Unicode White_Space property, so they stay as well. A lone \xA0 is no character, though U+00A0
// is a space.
TEST(UnicodeText, TrimRemovesEveryWhiteSpaceCodePointAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"ASCII", " \t\n\v\f\rx y\r\n ", "x y"},
        {"beyond ASCII",
         "\u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000k\u3000\u00A0", "k"},
        {"look like space but are not", "\u200Bk\uFEFF\u180E", "\u200Bk\uFEFF\u180E"},
        {"only white space", " \u3000\t", ""},
        {"a malformed byte is not white space", "\xA0 k \xC2", "\xA0 k \xC2"},
        {"a space after a malformed byte", "k\xC2 ", "k\xC2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_space(c.input), c.expected) << c.name;
    }
}

TEST(UnicodeText, FirstScalarsCountsScalarValuesNotBytes) {
    // Three scalar values take 1 + 2 + 4 = 7 bytes here. The literal is split before "b" because b
    // is a hex digit and would be read as part of \x8A.
    EXPECT_EQ(first_scalars("a\xC3\xA9\xF0\x9F\xA6\x8A"
                            "b",
                            3),
              "a\xC3\xA9\xF0\x9F\xA6\x8A");
    std::string accents;
    for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
    // Each accent takes two bytes, so 120 of the 130 are the first 240 bytes.
    EXPECT_EQ(first_scalars(accents, 120), accents.substr(0, 240));
    EXPECT_EQ(first_scalars("short", 120), "short");
}

TEST(UnicodeText, ValidUtf8IsStrict) {
    // \xF4\x8F\xBF\xBF is U+10FFFF, the last code point; the next sequence, \xF4\x90\x80\x80, is
    // among the invalid ones below.
    for (const char* valid :
         {"", "plain", "a\xC3\xA9\xF0\x9F\xA6\x8A", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF"}) {
        EXPECT_TRUE(is_valid_utf8(valid)) << valid;
    }
    struct Case {
        const char* name;
        const char* bytes;
    } invalid[] = {{"overlong two bytes", "\xC0\xAF"},   {"overlong three bytes", "\xE0\x80\xAF"},
                   {"surrogate", "\xED\xA0\x80"},        {"above U+10FFFF", "\xF4\x90\x80\x80"},
                   {"lone continuation", "a\x80"},       {"cut short", "a\xE2\x82"},
                   {"bad continuation", "\xE2\x28\xA1"}, {"never a lead byte", "\xFF"}};
    for (const auto& c : invalid) EXPECT_FALSE(is_valid_utf8(c.bytes)) << c.name;
}

}  // namespace
