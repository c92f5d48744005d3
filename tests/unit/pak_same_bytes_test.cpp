#include <gtest/gtest.h>

#include <string>

#include "pak/builder.hpp"
#include "pak/sha256.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::pak {
namespace {

// The same folder packs to the same bytes on Linux and on Windows: the walk's order, the path
// separators, the gzip header's system byte and text-mode files could each make them differ.
// The digest is the one both builds compute; a change of the format changes it on purpose.
TEST(PakBuilder, SameFolderGivesTheSameBytesOnEveryPlatform) {
    test::TempDir site, out;
    site.write("kestrane-pak.json", R"({"products": ["app"], "version": "2.0"})");
    site.write("app/index.html",
               "<!doctype html>\r\n<title>plan</title>\r\n" + std::string(300, 'x'));
    site.write("app/js/main.js", "let a = 1;\nlet b = 2;\n\x1a\n" + std::string(500, ';'));
    site.write("app/data/plan.dxf", std::string("0\r\nSECTION\0\r\n", 12));
    site.write("app/Zeta/b.css", "b{}");
    site.write("app/alpha/a.css", "a{}");
    const auto target = out.path() / "k.pak";
    ASSERT_TRUE(build_package_from_folder(site.path(), target));
    const auto digest = sha256(test::read_file(target));
    std::string hex;
    for (const auto byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    EXPECT_EQ(hex, "b9444d75d4f37f243e6cfbf08993844cb9d1f85d12fa42118da2f52f19227a70");
}

}  // namespace
}  // namespace kestrane::pak
