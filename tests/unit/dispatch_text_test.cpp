/*
 * Checks three text helpers of the server against tables of inputs, without a server or a
 * connection. One decodes request paths, one picks the page that opens a file, and one builds
 * response headers. Each takes odd input without failing, by leaving it as it is, mending it,
 * giving no page or putting a fixed header in its place.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/open_request.hpp"
#include "server/respond.hpp"
#include "server/route_request.hpp"

namespace kestrane::server {
namespace {

struct DecodeCase {
    std::string raw;
    std::string decoded;
};

TEST(PercentDecodePath, DecodesEachEscapeOnceAndMendsBadUtf8) {
    // An escape needs two hex digits, otherwise its characters stay as they are. UTF-8 is mended
    // after decoding, so "%E2%82%AC" joins into one character, while in "%C3%28" only the first
    // byte is replaced and "(" stays.
    const DecodeCase cases[] = {
        {"/%41", "/A"},
        {"/%4a%4A", "/JJ"},
        {"/a%4", "/a%4"},  // too short at the very end
        {"/a%", "/a%"},
        {"/%zz", "/%zz"},
        {"/%4z%z4", "/%4z%z4"},
        {"/%2541", "/%41"},  // decoded once only
        {"/a%3Fb", "/a?b"},
        {"/a+b", "/a+b"},
        {"/%E2%82%AC", "/\xE2\x82\xAC"},
        {"/%C3%28", "/\xEF\xBF\xBD("},                            // broken two-byte sequence
        {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three bad bytes
        {"/%E2%82", "/\xEF\xBF\xBD"},                             // truncated: one replacement
        {"/%FF\xC0", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"/%00", std::string("/\0", 2)},
        {"", ""},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(percent_decode_path(c.raw), c.decoded) << c.raw;
}

struct PageCase {
    std::string path;
    std::optional<std::string> page;
};

TEST(PageForFile, ChoosesThePageByExtensionAndProduct) {
    const std::vector<std::string> only_app{"app"};
    const std::vector<std::string> both{"app", "3d"};
    // The extension is what follows the last dot of the last path component, in any case:
    // "v1.2.dwg" counts as dwg, and the dot in "/m.dwg/plan" does not count.
    const PageCase with_both[] = {
        {"/home/u/plan.dwg", "/app/?open=desktop"},
        {"/home/u/PLAN.DWG", "/app/?open=desktop"},
        {"plan.Dxf", "/app/?open=desktop"},
        {"/m/part.step", "/3d/?open=desktop"},
        {"/m/part.STP", "/3d/?open=desktop"},
        {"/m/part.stl", "/3d/?open=desktop"},
        {"/m/part.3mf", "/3d/?open=desktop"},
        {"/m/v1.2.dwg", "/app/?open=desktop"},
        {"/m/plan.dwg/", "/app/?open=desktop"},
        {"/m/..dwg", "/app/?open=desktop"},
        {"/m/.dwg", std::nullopt},  // a hidden file without extension
        {"/m/plan.", std::nullopt},
        {"/m/plan", std::nullopt},
        {"/m/plan.pdf", std::nullopt},
        {"/m/plan.dwgx", std::nullopt},
        {"/m.dwg/plan", std::nullopt},
        {"/m/..", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/m/plan.\xFF", std::nullopt},
    };
    for (const PageCase& c : with_both) EXPECT_EQ(page_for_file(both, c.path), c.page) << c.path;

    EXPECT_EQ(page_for_file(only_app, "/m/plan.dwg"), "/app/?open=desktop");
    EXPECT_EQ(page_for_file(only_app, "/m/part.step"), std::nullopt);
    // Unlike extensions, product names are matched with their case.
    EXPECT_EQ(page_for_file({"3D"}, "/m/part.step"), std::nullopt);
    EXPECT_EQ(page_for_file({}, "/m/plan.dwg"), std::nullopt);
}

struct HeaderCase {
    std::string name;
    std::string value;
    bool kept;
};

TEST(MakeHeader, KeepsOnlyHeadersTheWireCanCarry) {
    // Values may hold a tab and the characters from space to "~"; names are narrower and allow
    // neither spaces nor colons.
    const HeaderCase cases[] = {
        {"Content-Type", "text/html; charset=utf-8", true},
        {"X-Odd!#$%&'*+.^_`|~", "v", true},
        {"X-Tab", "a\tb", true},
        {"X-Empty", "", true},
        {"X-Printable", " !~", true},
        {"", "v", false},
        {"Bad Name", "v", false},
        {"Bad:Name", "v", false},
        {"B\xC3\xA4"
         "d",
         "v", false},
        {"X-CR", "a\rb", false},
        {"X-LF", "a\nb", false},
        {"X-Nul", std::string("a\0b", 3), false},
        {"X-Del", "a\x7F", false},
        {"X-Utf8", "caf\xC3\xA9", false},
    };
    for (const HeaderCase& c : cases) {
        const http::Header header = make_header(c.name, c.value);
        if (c.kept) {
            EXPECT_EQ(header.name, c.name);
            EXPECT_EQ(header.value, c.value);
        } else {
            // One bad half replaces the whole header, so "X-CR" loses its valid name too.
            EXPECT_EQ(header.name, "X-Bad") << c.name;
            EXPECT_EQ(header.value, "1") << c.name;
        }
    }
}

}  // namespace
}  // namespace kestrane::server
