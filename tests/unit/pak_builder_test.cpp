#include <gtest/gtest.h>

#include "pak/builder.hpp"
#include "pak/package.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::pak {
namespace {

using test::TempDir;

TEST(PakBuilder, PackageBytesRoundTripThroughTheReader) {
    const std::string script(4000, 'a');
    BuildManifest manifest;
    manifest.products = {"app", "3d"};
    manifest.version = "1.2.3";
    manifest.rules =
        nlohmann::json::parse(R"([{"p": "/app/*", "unset": ["X-A"], "set": [["X-B", "1"]]}])");
    const std::string bytes = build_package_bytes({{"/app/main.js", script, std::nullopt},
                                                   {"/app/logo.png", "\x89PNG....", std::nullopt},
                                                   {"/empty.txt", "", std::nullopt}},
                                                  manifest);

    TempDir dir;
    const auto path = dir.write("k.pak", bytes);
    auto package = open_package(path);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->products, (std::vector<std::string>{"app", "3d"}));
    EXPECT_EQ(package->version, "1.2.3");
    ASSERT_EQ(package->rules.size(), 1u);
    EXPECT_EQ(package->rules[0].unset, std::vector<std::string>{"x-a"});

    const struct {
        std::string path;
        std::string content;
        bool gzip;
    } cases[] = {{"/app/main.js", script, true},
                 {"/app/logo.png", "\x89PNG....", false},
                 {"/empty.txt", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const PackageEntry* entry = find_entry(*package, c.path);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->gzip, c.gzip);
        EXPECT_EQ(entry->etag, entity_tag_for(c.content));
        auto content = read_file_content(*package, *entry);
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(*content, c.content);
    }
}

}  // namespace
}  // namespace kestrane::pak
