#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pak/builder.hpp"
#include "pak/package.hpp"
#include "pak_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::pak {
namespace {

using namespace test_fixture;
using test::TempDir;

std::string open_error(std::string_view file_bytes) {
    TempDir dir;
    auto package = open_package(dir.write("k.pak", file_bytes));
    return package ? std::string("opened") : package.error().message;
}

TEST(PakOpen, FileThatCannotBeOpenedNamesThePathAsGiven) {
    TempDir dir;
    // sub does not exist and is kept in the text, so a path that was normalised before being
    // reported would not match.
    const std::string missing = (dir.path() / "sub" / ".." / "missing.pak").string();
    auto package = open_package(missing);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().message, missing + ": No such file or directory (os error 2)");

    auto folder = open_package(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, dir.path().string() + ": Is a directory (os error 21)");
}

// position counts from the end, with 1 for the last byte, and must be between 1 and the size of
// the stream. A gzip stream ends in four bytes of checksum and four of length, both with the low
// byte first: 8 hits the checksum and 4 the length. The 13-byte JSON used below has length byte
// 13, so 0x55 is a real change.
std::string gzip_with(std::string_view json, std::size_t position, char value) {
    std::string bytes = gzip_bytes(json);
    bytes[bytes.size() - position] = value;
    return bytes;
}

TEST(PakOpen, HeaderAndIndexFailuresInOrder) {
    const std::string valid_index = gzip_bytes(R"({"files": {}})");
    // The checks run from the outside in: magic, length bound, range, gzip, JSON shape. A length
    // of 268435457 is refused as damaged although the file is short as well, so the bound comes
    // before the range. Offset 2^64 - 1 plus length 2 wraps to 1, which a plain sum would take as
    // inside the file. Cutting 3 bytes leaves part of the 8-byte trailer; cutting 12 takes the
    // whole trailer and 4 bytes of deflate data.
    const struct {
        const char* name;
        std::string file;
        std::string error;
    } cases[] = {
        {"empty file", "", "not a Kestrane package"},
        {"six magic bytes", "KSPAK1", "not a Kestrane package"},
        {"seven magic bytes", std::string("KSPAK1\0", 7), "not a Kestrane package"},
        {"magic with a non-zero eighth byte", std::string("KSPAK1\0\1", 8) + header(0, 0).substr(8),
         "not a Kestrane package"},
        {"lower-case magic", "kspak1" + header(0, 0).substr(6), "not a Kestrane package"},
        // The index length and offset read as zero; the empty index is no gzip stream.
        {"exactly the magic", std::string("KSPAK1\0\0", 8), "invalid gzip header"},
        {"index length one over the bound", header(24, 268435457),
         "the package's index is damaged"},
        {"index length at the bound, file short", header(24, 268435456),
         "the package is cut short"},
        {"index one byte past the end", header(24, valid_index.size()) + valid_index.substr(1),
         "the package is cut short"},
        {"index offset wraps around", header(~std::uint64_t{0}, 2) + "xx",
         "the package is cut short"},
        {"index not gzip", package_file(24, "{\"files\": {}}"), "invalid gzip header"},
        {"gzip header cut short", package_file(24, valid_index.substr(0, 6)),
         "invalid gzip header"},
        {"reserved deflate block type",
         package_file(24, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff\xff", 14)),
         "corrupt deflate stream"},
        {"deflate data cut short", package_file(24, valid_index.substr(0, valid_index.size() - 12)),
         "incomplete deflate stream"},
        {"trailer cut short", package_file(24, valid_index.substr(0, valid_index.size() - 3)),
         "incomplete deflate stream"},
        {"checksum mismatch", package_file(24, gzip_with(R"({"files": {}})", 8, '\x55')),
         "corrupt gzip stream does not have a matching checksum"},
        {"length mismatch", package_file(24, gzip_with(R"({"files": {}})", 4, '\x55')),
         "corrupt gzip stream does not have a matching length"},
        {"root is an array", package_with_index("[]"), "the package has no files"},
        {"no files member", package_with_index(R"({"file": {}})"), "the package has no files"},
        {"files is an array", package_with_index(R"({"files": []})"), "the package has no files"},
        {"entry is an object", package_with_index(R"({"files": {"/a": {}}})"), "a damaged entry"},
        {"entry is a number", package_with_index(R"({"files": {"/a": 5}})"), "a damaged entry"},
        {"entry with three elements", package_with_index(R"({"files": {"/a": [0, 0, 0]}})"),
         "a damaged entry"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_error(c.file), c.error) << c.name;
    }
}

TEST(PakOpen, JsonFaultsGiveDescriptionLineAndColumn) {
    std::string too_deep = std::string(129, '[') + std::string(129, ']');
    // Columns count bytes from 1 within the line: in {"files": {}} x the value takes 13 bytes, the
    // space is 14 and the x is 15. At the end of input the column is that of the last byte read,
    // or 0 when the line is still empty.
    const struct {
        std::string index;
        std::string error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n x", "expected value at line 2 column 2"},
        {R"({"files": {}} x)", "trailing characters at line 1 column 15"},
        {R"({"files": {}}{})", "trailing characters at line 1 column 14"},
        // The JSON library alone would take a NUL for the end and a byte-order mark for space.
        {std::string("{\"files\": {}}\0{\"x\"", 18), "trailing characters at line 1 column 14"},
        {std::string("[1,\0 2]", 7), "expected value at line 1 column 4"},
        {"\xEF\xBB\xBF{\"files\": {}}", "expected value at line 1 column 1"},
        {"{\"files\": {\n", "EOF while parsing an object at line 2 column 0"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {R"({"files" {}})", "expected `:` at line 1 column 10"},
        {"{\"files\": {\"/\xff\": [0, 0, 0, \"\"]}}",
         "invalid unicode code point at line 1 column 14"},
        {too_deep, "recursion limit exceeded at line 1 column 129"},
        // 128 levels are allowed: this one parses and then has no files.
        {std::string(128, '[') + std::string(128, ']'), "the package has no files"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_error(package_with_index(c.index)), c.error) << c.index.substr(0, 40);
    }
}

TEST(PakOpen, AcceptedIndexes) {
    // Only the first gzip member counts, so what follows it need not be gzip or JSON. A later
    // "files" replaces the earlier one before entries are judged, and the damaged /a does no harm.
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"empty files object", package_with_index(R"({"files": {}})")},
        {"bytes after the first gzip member",
         package_file(24, gzip_bytes(R"({"files": {}})") + "not gzip at all")},
        {"a second gzip member is ignored",
         package_file(24, gzip_bytes(R"({"files": {}})") + gzip_bytes("garbage"))},
        {"white space after the value", package_with_index("\n {\"files\": {}} \r\n\t ")},
        {"later files member replaces a damaged one",
         package_with_index(R"({"files": {"/a": 5}, "files": {}})")},
        {"index far after the end of the data", package_file(4096, gzip_bytes(R"({"files": {}})"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_error(c.file), "opened") << c.name;
    }
}

TEST(PakOpen, IndexIsNeverReadPastTheBoundEvenWhenTheFileHasIt) {
    // A sparse file as long as the header claims: the bound alone must refuse it.
    TempDir dir;
    const auto path = dir.write("k.pak", header(24, 268435457));
    std::filesystem::resize_file(path, 24 + 268435457);
    auto package = open_package(path);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().message, "the package's index is damaged");
}

}  // namespace
}  // namespace kestrane::pak
