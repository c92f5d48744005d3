/*
 * Checks how open_package reads an index that is valid JSON but holds odd values. Each test writes
 * its JSON text into a package through open_index and inspects the resulting Package. Values of
 * the wrong type turn into defaults or are dropped instead of failing the open, and a repeated
 * member keeps its later value.
 */
#include <gtest/gtest.h>

#include "pak/package.hpp"
#include "pak_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::pak {
namespace {

using namespace test_fixture;
using test::TempDir;

// ADD_FAILURE is used because the ASSERT macros return without a value and cannot stand in a
// function that returns one. After a failure the caller goes on with an empty Package, in which no
// path is found.
Package open_index(std::string_view index_json) {
    TempDir dir;
    auto package = open_package(dir.write("k.pak", package_with_index(index_json)));
    if (!package) ADD_FAILURE() << index_json << ": " << package.error().message;
    return package ? std::move(*package) : Package{};
}

// Offset and length count only as integers from 0 to 2^64 - 1: 18446744073709551615 is kept, one
// more gives 0, and so do 10.0 and 1e1. Only the integer 1 means gzip, not true, 1.0 or 2. A tag
// that is no string becomes empty, and elements after the fourth are ignored.
TEST(PakIndex, EntryElementsAreReadLeniently) {
    constexpr std::uint64_t max = ~std::uint64_t{0};
    const struct {
        std::string elements;
        PackageEntry expected;
    } cases[] = {
        {R"(10, 5, 1, "abc")", {10, 5, true, "abc"}},
        {R"(10.0, 5.5, 0, "e")", {0, 0, false, "e"}},
        {R"(1e1, -5, 0, "e")", {0, 0, false, "e"}},
        {R"("10", null, 0, "e")", {0, 0, false, "e"}},
        {R"(18446744073709551615, 18446744073709551615, 1, "")", {max, max, true, ""}},
        {R"(18446744073709551616, -0, 1, "")", {0, 0, true, ""}},
        {R"(0, 0, true, "e")", {0, 0, false, "e"}},
        {R"(0, 0, 1.0, "e")", {0, 0, false, "e"}},
        {R"(0, 0, "1", "e")", {0, 0, false, "e"}},
        {R"(0, 0, 2, "e")", {0, 0, false, "e"}},
        {R"(0, 0, -1, "e")", {0, 0, false, "e"}},
        {R"(0, 0, 0, 5)", {0, 0, false, ""}},
        {R"(0, 0, 0, null)", {0, 0, false, ""}},
        {R"(3, 4, 1, "t", "ignored", {"x": 1})", {3, 4, true, "t"}},
    };
    for (const auto& c : cases) {
        const Package package = open_index(R"({"files": {"/f": [)" + c.elements + "]}}");
        const PackageEntry* entry = find_entry(package, "/f");
        ASSERT_NE(entry, nullptr) << c.elements;
        EXPECT_EQ(entry->offset, c.expected.offset) << c.elements;
        EXPECT_EQ(entry->length, c.expected.length) << c.elements;
        EXPECT_EQ(entry->gzip, c.expected.gzip) << c.elements;
        EXPECT_EQ(entry->etag, c.expected.etag) << c.elements;
    }
}

// Lookup compares the stored text as it is, with no case folding, dot removal or percent decoding.
// Four members give three entries because one path comes twice.
TEST(PakIndex, PathsAreExactAndARepeatedPathKeepsTheLaterEntry) {
    const Package package = open_index(R"({"files": {
        "/app/index.html": [1, 1, 0, "first"],
        "/app/index.html": [2, 2, 0, "second"],
        "/app/./a.js": [3, 3, 0, "dot"],
        "/app/b%20c.js": [4, 4, 0, "pct"]}})");
    EXPECT_EQ(package.files.size(), 3u);
    ASSERT_NE(find_entry(package, "/app/index.html"), nullptr);
    EXPECT_EQ(find_entry(package, "/app/index.html")->etag, "second");
    for (std::string_view miss : {"/APP/index.html", "/app/index.html/", "app/index.html",
                                  "/app/a.js", "/app/b c.js", ""}) {
        EXPECT_EQ(find_entry(package, miss), nullptr) << miss;
    }
    EXPECT_NE(find_entry(package, "/app/./a.js"), nullptr);
    EXPECT_NE(find_entry(package, "/app/b%20c.js"), nullptr);
}

TEST(PakIndex, RulesKeepOrderSkipMalformedPartsAndLowerCaseUnsetNames) {
    using Set = std::vector<std::pair<std::string, std::string>>;
    using Names = std::vector<std::string>;
    const Package package = open_index(R"({"files": {}, "rules": [
        {"p": "/app/*", "unset": ["X-Frame-Options", 3, "CONTENT-type"],
         "set": [["Cross-Origin-Opener-Policy", "same-origin"], ["Only-Name"], "x", [1, "2"],
                 ["A", 2], ["B", "b", "extra"]]},
        "not an object",
        {"p": 5, "unset": "X-One", "set": {"a": "b"}},
        {"p": "/first", "p": "/second", "unexpected": true},
        {}
    ]})");
    // Every element gives a rule, even the bare string, so positions match the source list; a
    // malformed one is an empty rule.
    ASSERT_EQ(package.rules.size(), 5u);
    EXPECT_EQ(package.rules[0].pattern, "/app/*");
    EXPECT_EQ(package.rules[0].unset, (Names{"x-frame-options", "content-type"}));
    // A pair needs two leading strings: ["A", 2] is dropped, while ["B", "b", "extra"] is kept
    // without its third element. Names to set keep their case.
    EXPECT_EQ(package.rules[0].set,
              (Set{{"Cross-Origin-Opener-Policy", "same-origin"}, {"B", "b"}}));
    for (std::size_t i : {1u, 2u, 4u}) {
        EXPECT_EQ(package.rules[i].pattern, "") << i;
        EXPECT_TRUE(package.rules[i].unset.empty()) << i;
        EXPECT_TRUE(package.rules[i].set.empty()) << i;
    }
    EXPECT_EQ(package.rules[3].pattern, "/second");
}

TEST(PakIndex, ProductsVersionAndRulesFallBackToDefaults) {
    const struct {
        std::string members;
        std::vector<std::string> products;
        std::string version;
        std::size_t rules;
    } cases[] = {
        {"", {}, "", 0},
        {R"("products": ["app", 1, null, "3d", ["x"]], "version": "2.0")", {"app", "3d"}, "2.0", 0},
        {R"("products": "app", "version": 2, "rules": {"p": "/*"})", {}, "", 0},
        {R"("version": "first", "version": "second")", {}, "second", 0},
        {R"("products": ["a"], "products": ["b"], "rules": [{}], "rules": [{}, {}])", {"b"}, "", 2},
        {R"("Version": "cased", "PRODUCTS": ["x"])", {}, "", 0},
    };
    for (const auto& c : cases) {
        // The comma is added only before actual members, since a trailing one would not be valid
        // JSON.
        const Package package =
            open_index(R"({"files": {})" + (c.members.empty() ? "" : ", " + c.members) + "}");
        EXPECT_EQ(package.products, c.products) << c.members;
        EXPECT_EQ(package.version, c.version) << c.members;
        EXPECT_EQ(package.rules.size(), c.rules) << c.members;
    }
}

}  // namespace
}  // namespace kestrane::pak
