// The shared byte and text rules: ASCII case and UTF-8 repair.
#include <gtest/gtest.h>

#include <string>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace kestrane::base {
namespace {

TEST(Ascii, CaseFoldsOnlyTheAsciiLetters) {
    EXPECT_EQ(to_ascii_lower("Content-Type: TEXT/HTML; Q=0.5"), "content-type: text/html; q=0.5");
    // Bytes of other scripts and the neighbours of A-Z stay: "@[`{" and a capital A with grave.
    EXPECT_EQ(to_ascii_lower("@[`{\xC3\x80"), "@[`{\xC3\x80");
    EXPECT_EQ(ascii_upper('z'), 'Z');
    EXPECT_EQ(ascii_upper('{'), '{');
    EXPECT_TRUE(is_ascii_letter('Q'));
    EXPECT_FALSE(is_ascii_letter('\xC3'));

    EXPECT_TRUE(equals_ignoring_case("Accept-Encoding", "accept-ENCODING"));
    EXPECT_FALSE(equals_ignoring_case("accept", "accepts"));
    // "[" and "{" are 0x20 apart like "A" and "a", but are not one letter in two cases.
    EXPECT_FALSE(equals_ignoring_case("x[", "x{"));
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(to_valid_utf8("plain"), "plain");
    EXPECT_EQ(to_valid_utf8("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");                // été
    EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");                  // one emoji
    EXPECT_EQ(to_valid_utf8("a\xC3"), "a\xEF\xBF\xBD");                                // cut short
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
}

// The fault guarded here: the shell's copy of the repair replaced each byte of a sequence cut
// short, so a download name "a\xE2\x82b" became eight bytes where the server's log made five.
// One U+FFFD stands for each maximal part that could still have begun a character.
TEST(Utf8, OneReplacementPerMaximalIllFormedPart) {
    EXPECT_EQ(to_valid_utf8("a\xE2\x82"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    EXPECT_EQ(to_valid_utf8("\xF4\x90\x80\x80"),  // above U+10FFFF: every byte on its own
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(to_valid_utf8("\xE0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(to_valid_utf8("\x80\xBF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xFF\xE2\x82\xC3")));
}

}  // namespace
}  // namespace kestrane::base
