/*
 * Fixes the rules by which package files are served: how a pattern matches a path, how header
 * rules combine for one path, and how the extension selects the content type. The header tests
 * also rest on pattern matching, since a rule counts only when its pattern fits the path. They
 * compare lists in order, so the position of a header is part of the expected result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/static_files.hpp"

namespace kestrane::server {
namespace {

struct MatchCase {
    std::string pattern;
    std::string path;
    bool matches;
};

// A star may match nothing, but each letter uses up one character, so "*a*a*a" fits "aaa" and not
// "aa". For "/aXbYbZc" the second star has to run past a "b" to reach the final "c", while
// "/aXbYcZ" fails on the "Z" left over.
TEST(PathMatches, StarsMatchAnyRunAndEverythingElseExactly) {
    const MatchCase cases[] = {
        {"/app/index.html", "/app/index.html", true},
        {"/app/index.html", "/app/index.htm", false},
        {"/app/index.htm", "/app/index.html", false},  // the whole path must be used up
        {"/APP/*", "/app/x", false},
        {"*", "/", true},
        {"*", "", true},
        {"", "", true},
        {"", "/", false},
        {"/app/*", "/app/", true},
        {"/app/*", "/app/a/b/c.js", true},  // "*" crosses "/"
        {"/app/*", "/app", false},
        {"*.js", "/app/main.js", true},
        {"*.js", "/app/main.json", false},
        {"/*/index.html", "/app/3d/index.html", true},
        {"/a*b*c", "/abc", true},
        {"/a*b*c", "/aXbYbZc", true},
        {"/a*b*c", "/aXbYcZ", false},
        {"*a*a*a", "aaa", true},
        {"*a*a*a", "aa", false},
        {"/**", "/", true},
        {"/x*", "/y", false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(path_matches(c.pattern, c.path), c.matches)
            << "pattern '" << c.pattern << "' path '" << c.path << "'";
    }
}

TEST(PathMatches, ManyStarsAgainstALongPathDoNotBlowUp) {
    // A matcher that retries every split per "*" needs astronomically many steps here.
    std::string pattern;
    // Every "*a" finds a match among the 4000 letters, and only the closing "b" fails, which is
    // the worst case for a matcher that goes back to earlier stars. With "b" added to the path,
    // the last star must stretch until "ab" falls on the final two characters.
    for (int i = 0; i < 40; ++i) pattern += "*a";
    pattern += "b";
    const std::string path(4000, 'a');
    EXPECT_FALSE(path_matches(pattern, path));
    EXPECT_TRUE(path_matches(pattern, path + "b"));
}

// Fixes the element type, so each inner pair of strings is read as one Header.
http::HeaderList headers(std::initializer_list<http::Header> list) {
    return list;
}

// ASSERT_EQ leaves only this helper when the sizes differ, which keeps the loop from indexing past
// the shorter list; the calling test goes on. Names are compared with their case.
void expect_headers(const http::HeaderList& actual, const http::HeaderList& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].name, expected[i].name) << i;
        EXPECT_EQ(actual[i].value, expected[i].value) << i;
    }
}

// Rules apply in order and names match without regard to case. Cache-Control and Content-Type are
// among the reserved names, so they are missing from the expected lists although matching rules
// set them.
TEST(CollectRuleHeaders, JoinsUnsetsAndDropsReservedNames) {
    const std::vector<pak::HeaderRule> rules{
        {"*", {}, {{"X-Frame-Options", "DENY"}, {"Cache-Control", "max-age=9"}}},
        {"/app/*", {}, {{"x-frame-options", "SAMEORIGIN"}, {"Content-Type", "text/evil"}}},
        {"/app/*.js", {"x-frame-options"}, {{"Service-Worker-Allowed", "/"}}},
        {"/3d/*",
         {},
         {{"ETag", "\"x\""},
          {"content-length", "1"},
          {"Content-Encoding", "br"},
          {"STRICT-TRANSPORT-SECURITY", "max-age=1"},
          {"Link", "</a>"}}},
        {"/none", {}, {{"X-Never", "1"}}},
    };

    // The name keeps the spelling of the rule that set it first.
    expect_headers(collect_rule_headers(rules, "/app/"),
                   headers({{"X-Frame-Options", "DENY, SAMEORIGIN"}}));
    // All of the first three rules match. The joined "DENY, SAMEORIGIN" is built first and then
    // removed by the third rule's unset.
    expect_headers(collect_rule_headers(rules, "/app/main.js"),
                   headers({{"Service-Worker-Allowed", "/"}}));
    expect_headers(collect_rule_headers(rules, "/3d/"),
                   headers({{"X-Frame-Options", "DENY"}, {"Link", "</a>"}}));
    expect_headers(collect_rule_headers({}, "/app/"), {});
}

// Unsetting the absent "x-missing" changes nothing. Once "x-a" is removed its old place and
// spelling are gone too, so the last rule adds it after X-B in its own spelling.
TEST(CollectRuleHeaders, UnsetRemovesEveryCopyAndLaterRulesSetAgain) {
    const std::vector<pak::HeaderRule> rules{
        {"*", {}, {{"X-A", "1"}, {"X-B", "2"}}},
        {"*", {}, {{"x-a", "3"}}},
        {"*", {"x-a", "x-missing"}, {}},
        {"*", {}, {{"x-a", "4"}}},
    };
    expect_headers(collect_rule_headers(rules, "/"), headers({{"X-B", "2"}, {"x-a", "4"}}));
}

// A line break in a value would end the header early, and a space is not allowed in a name. Each
// such header gets its own X-Bad entry, and the two are not joined into one value.
TEST(CollectRuleHeaders, AHeaderTheServerCannotSendBecomesXBad) {
    const std::vector<pak::HeaderRule> rules{
        {"*", {}, {{"X-Line", "a\r\nSet-Cookie: x=1"}, {"Bad Name", "v"}, {"X-Ok", "fine"}}},
    };
    expect_headers(collect_rule_headers(rules, "/"),
                   headers({{"X-Bad", "1"}, {"X-Bad", "1"}, {"X-Ok", "fine"}}));
}

struct TypeCase {
    std::string path;
    std::string type;
};

// Only a dot in the last path segment counts, so "/v1.2/README" has no extension, and "/a.js.map"
// goes by "map". Missing and unlisted extensions fall back to "application/octet-stream".
TEST(ContentTypeFor, LooksUpTheLowerCasedExtension) {
    const TypeCase cases[] = {
        {"/app/index.html", "text/html; charset=utf-8"},
        {"/a.HTM", "text/html; charset=utf-8"},
        {"/fonts/A.WOFF2", "font/woff2"},
        {"/fonts/a.woff", "font/woff"},
        {"/x.min.mjs", "text/javascript; charset=utf-8"},
        {"/app.webmanifest", "application/manifest+json; charset=utf-8"},
        {"/a.js.map", "application/json; charset=utf-8"},
        {"/shaders/line.wgsl", "text/plain; charset=utf-8"},
        {"/shaders/line.Frag", "text/plain; charset=utf-8"},
        {"/scripts/x.lsp", "text/plain; charset=utf-8"},
        {"/i.jpeg", "image/jpeg"},
        {"/i.ico", "image/x-icon"},
        {"/s.mp3", "audio/mpeg"},
        {"/s.ogg", "audio/ogg"},
        {"/README", "application/octet-stream"},
        {"/v1.2/README", "application/octet-stream"},
        {"/a.", "application/octet-stream"},
        {"/a.exe", "application/octet-stream"},
        {"/a.tar.gz", "application/octet-stream"},
    };
    for (const TypeCase& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kestrane::server
