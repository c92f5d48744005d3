/*
 * Builds packages from in-memory inputs, from a folder and through the command-line tool, then
 * reads them back with the package reader to compare paths, tags, encodings and content.
 * write_site makes the folder that the folder and tool tests share, and their expected sizes,
 * entry counts and gzip flags follow from the files it writes. Sources and packages live in
 * separate temporary folders, so listing the output folder shows just what a build left behind.
 * Manifest errors are checked on the text alone, without a folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pak/builder.hpp"
#include "pak/package.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::pak {
namespace {

using test::run_shell;
using test::ShellRun;
using test::TempDir;

TEST(PakBuilder, PackageBytesRoundTripThroughTheReader) {
    // 4000 equal bytes shrink well, so this entry is expected as gzip; the short image and the
    // empty file are expected plain.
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
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(package->products, (std::vector<std::string>{"app", "3d"}));
    EXPECT_EQ(package->version, "1.2.3");
    ASSERT_EQ(package->rules.size(), 1u);
    // The manifest says "X-A"; header names to unset come back in lower case.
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
        // The tag is computed from the plain content, so a gzip entry is compared with the tag of
        // what it unpacks to.
        EXPECT_EQ(entry->etag, entity_tag_for(c.content));
        auto content = read_file_content(*package, *entry);
        ASSERT_TRUE(content) << content.error().message;
        EXPECT_EQ(*content, c.content);
    }
}

// directory_iterator gives direct children in no fixed order, so the names are sorted to let the
// tests compare whole lists. A leftover temporary file beside a package would show up as an extra
// name.
std::vector<std::string> entries_below(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// Each file stands for one packing case. index.html is 15 + 2000 + 10 = 2025 bytes and shrinks;
// the logo's zero bytes would shrink too, but images stay plain; tiny.css has 3 bytes, fewer than
// the 18 that a gzip header and trailer take; Lit.FRAG has its extension in upper case; notes has
// none. Changing the size of index.html or notes here changes the numbers expected in the tool's
// listing.
void write_site(const TempDir& site) {
    site.write("kestrane-pak.json", R"({"products": ["app"], "version": "9.1",
        "rules": [{"p": "/app/*", "set": [["Cross-Origin-Embedder-Policy", "require-corp"]]}]})");
    site.write("app/index.html", "<!doctype html>" + std::string(2000, ' ') + "<p>app</p>");
    site.write("app/img/logo.png", std::string(2000, '\0'));
    site.write("app/tiny.css", "a{}");
    site.write("3d/shaders/Lit.FRAG", std::string(3000, ';'));
    site.write("notes", "no extension");
}

TEST(PakBuilder, FolderBuildPacksEveryFileUnderItsSlashPath) {
    TempDir site, out;
    write_site(site);
    const auto target = out.path() / "k.pak";
    auto built = build_package_from_folder(site.path(), target);
    ASSERT_TRUE(built) << built.error();
    auto package = open_package(target);
    ASSERT_TRUE(package) << package.error().message;

    EXPECT_EQ(package->products, std::vector<std::string>{"app"});
    EXPECT_EQ(package->version, "9.1");
    ASSERT_EQ(package->rules.size(), 1u);
    EXPECT_EQ(package->rules[0].pattern, "/app/*");
    EXPECT_EQ(package->files.size(), 5u) << "the manifest is not packed";

    const struct {
        const char* path;
        bool gzip;  // text types that shrink; images never; a file that would grow stays plain
    } cases[] = {{"/app/index.html", true},
                 {"/app/img/logo.png", false},
                 {"/app/tiny.css", false},
                 {"/3d/shaders/Lit.FRAG", true},
                 {"/notes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const PackageEntry* entry = find_entry(*package, c.path);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->gzip, c.gzip);
        auto content = read_file_content(*package, *entry);
        ASSERT_TRUE(content) << content.error().message;
        // substr(1) drops the leading slash; joining an absolute path would replace the site
        // folder instead of extending it.
        EXPECT_EQ(*content, test::read_file(site.path() / std::string(c.path).substr(1)));
    }
}

TEST(PakBuilder, SameInputsGiveTheSameBytesAndTagsFollowTheContent) {
    TempDir site, out;
    write_site(site);
    ASSERT_TRUE(build_package_from_folder(site.path(), out.path() / "a.pak"));
    ASSERT_TRUE(build_package_from_folder(site.path(), out.path() / "b.pak"));
    // Whole files are compared, so neither the build time nor the order of the folder listing may
    // find its way into a package.
    EXPECT_EQ(test::read_file(out.path() / "a.pak"), test::read_file(out.path() / "b.pak"));

    // The new text has the same three-byte length, so a tag made from the size alone would not
    // change.
    site.write("app/tiny.css", "b{}");
    ASSERT_TRUE(build_package_from_folder(site.path(), out.path() / "c.pak"));
    auto before = open_package(out.path() / "a.pak");
    auto after = open_package(out.path() / "c.pak");
    ASSERT_TRUE(before && after);
    EXPECT_NE(find_entry(*before, "/app/tiny.css")->etag,
              find_entry(*after, "/app/tiny.css")->etag);
    EXPECT_EQ(find_entry(*before, "/app/index.html")->etag,
              find_entry(*after, "/app/index.html")->etag);
    EXPECT_EQ(entity_tag_for("abc"), entity_tag_for("abc"));
    EXPECT_NE(entity_tag_for("abc"), entity_tag_for("abd"));
}

TEST(PakBuilder, FailedBuildLeavesNoPackageAndNoTemporaryFile) {
    TempDir site, out;
    write_site(site);
    const auto target = out.path() / "k.pak";
    ASSERT_TRUE(build_package_from_folder(site.path(), target));
    // Kept to show that the refused build below does not touch a package already in place.
    const std::string previous = test::read_file(target);

    // A broken manifest fails before anything is written; the previous package stays whole.
    site.write("kestrane-pak.json", "{\"version\": 3}");
    auto refused = build_package_from_folder(site.path(), target);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("\"version\" must be a string"), std::string::npos)
        << refused.error();
    EXPECT_EQ(test::read_file(target), previous);
    EXPECT_EQ(entries_below(out.path()), std::vector<std::string>{"k.pak"});

    // The rename itself fails when the target is a folder: the temporary file must go.
    site.write("kestrane-pak.json", "{}");
    std::filesystem::create_directory(out.path() / "folder.pak");
    auto blocked = build_package_from_folder(site.path(), out.path() / "folder.pak");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(entries_below(out.path()), (std::vector<std::string>{"folder.pak", "k.pak"}));

    auto missing = build_package_from_folder(site.path() / "absent", out.path() / "x.pak");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(std::filesystem::exists(out.path() / "x.pak"));
    auto no_folder = build_package_from_folder(site.path(), out.path() / "absent" / "x.pak");
    ASSERT_FALSE(no_folder);
    EXPECT_NE(no_folder.error().find("No such file or directory"), std::string::npos)
        << no_folder.error();
}

// The manifest is read strictly, unlike a package's index: a 3 among the products is an error
// here, while open_package drops it. Errors are compared in full, and rules are counted from 1, so
// the bad second element of [{}, {"set": [["a"]]}] is reported as rule 2.
TEST(PakBuilder, ManifestFaultsAreNamed) {
    const struct {
        const char* manifest;
        const char* error;
    } cases[] = {
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[]", "the manifest must be a JSON object"},
        {R"({"product": []})", "unknown member \"product\""},
        {R"({"products": ["app", 3]})", "\"products\" must be an array of strings"},
        {R"({"rules": {}})", "\"rules\" must be an array"},
        {R"({"rules": [5]})", "rule 1: must be an object"},
        {R"({"rules": [{}, {"set": [["a"]]}]})",
         "rule 2: \"set\" must be an array of [name, value] strings"},
        {R"({"rules": [{"unset": "x"}]})", "rule 1: \"unset\" must be an array of strings"},
        {R"({"rules": [{"pattern": "/"}]})", "rule 1: unknown member \"pattern\""},
    };
    for (const auto& c : cases) {
        auto manifest = read_manifest(c.manifest);
        ASSERT_FALSE(manifest) << c.manifest;
        EXPECT_EQ(manifest.error(), c.error) << c.manifest;
    }
    // Members may be left out or empty: this rule has no "set", and the list of products has no
    // elements.
    auto fine = read_manifest(
        R"({"version": "1", "products": [], "rules": [{"p": "/*", "unset": ["a"]}]})");
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(fine->version, "1");
}

// Runs kestrane-pak with the shell; standard error goes into out after standard output.
ShellRun run_tool(const std::string& arguments) {
    // The shell splits arguments at spaces, so paths passed in must hold none.
    return run_shell(std::string(KESTRANE_BINARY_DIR) + "/kestrane-pak " + arguments + " 2>&1");
}

TEST(PakTool, BuildListCatVerifyAndDamage) {
    TempDir site, out;
    write_site(site);
    const std::string pak = (out.path() / "k.pak").string();
    ASSERT_EQ(run_tool("build " + site.path().string() + " -o " + pak).status, 0);
    const std::string built = test::read_file(pak);

    const ShellRun list = run_tool("list " + pak);
    EXPECT_EQ(list.status, 0) << list.out;
    auto package = open_package(pak);
    ASSERT_TRUE(package);
    // Refers into package, which has to stay alive until the damage step below uses the offset and
    // length.
    const PackageEntry& html = *find_entry(*package, "/app/index.html");
    // Fields are path, stored length, plain size, encoding and tag, parted by tabs; a plain entry
    // such as /notes shows the same size twice.
    const std::string html_line =
        "/app/index.html\t" + std::to_string(html.length) + "\t2025\tgzip\t" + html.etag + "\n";
    EXPECT_NE(list.out.find(html_line), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("/notes\t12\t12\tplain\t"), std::string::npos) << list.out;
    // "3" sorts before "a". A missing /3d/ would give npos, the largest value, and fail here too.
    EXPECT_LT(list.out.find("/3d/"), list.out.find("/app/")) << "sorted by path";

    const ShellRun cat = run_tool("cat " + pak + " /app/index.html");
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.out, test::read_file(site.path() / "app/index.html"));
    EXPECT_EQ(run_tool("verify " + pak).status, 0);

    // Damage the stored bytes of one gzip entry: verify names it and fails.
    std::string bytes = test::read_file(pak);
    // offset counts from the start of the file, so this hits the middle of the entry's stored
    // bytes; XOR with a non-zero value is certain to change the byte.
    bytes[html.offset + html.length / 2] ^= 0x5a;
    const std::string damaged = out.write("damaged.pak", bytes).string();
    const ShellRun verify = run_tool("verify " + damaged);
    EXPECT_NE(verify.status, 0);
    EXPECT_NE(verify.out.find("/app/index.html: "), std::string::npos) << verify.out;
    EXPECT_EQ(verify.out.find("/notes"), std::string::npos) << verify.out;

    // Messages are matched as substrings. The build from an absent folder names the existing k.pak
    // as its output, which is what the last check relies on.
    const struct {
        std::string arguments;
        std::string message;
    } failures[] = {
        {"", "no command given"},
        {"unpack " + pak, "unknown command unpack"},
        {"cat " + pak + " /missing", "no file /missing in the package"},
        {"list " + out.path().string(), out.path().string() + ": Is a directory (os error 21)"},
        {"verify " + site.path().string() + "/app/tiny.css", "not a Kestrane package"},
        {"build " + site.path().string() + "/absent -o " + pak,
         "/absent: No such file or directory"},
        {"build " + site.path().string(), "build needs a folder and -o <file.pak>"},
    };
    for (const auto& f : failures) {
        const ShellRun run = run_tool(f.arguments);
        EXPECT_NE(run.status, 0) << f.arguments;
        EXPECT_NE(run.out.find(f.message), std::string::npos) << f.arguments << ": " << run.out;
    }
    EXPECT_EQ(test::read_file(pak), built) << "a failed build leaves the package as it was";
}

}  // namespace
}  // namespace kestrane::pak
