// What Windows changes about files: bytes must pass as they are (the C runtime's text mode turns
// "\n" into "\r\n" and ends a read at ^Z), errno values and Win32 codes are different numbers
// with different texts, and names are UTF-16 at the system but UTF-8 everywhere in Kestrane.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/error.hpp"
#include "base/file_descriptor.hpp"
#include "base/path_text.hpp"
#include "base/utf16.hpp"
#include "pak/builder.hpp"
#include "pak/package.hpp"
#include "run_program.hpp"
#include "support/temp_dir.hpp"

namespace kestrane {
namespace {

using test::TempDir;

const struct {
    const char* name;
    std::string bytes;
} byte_cases[] = {
    {"line feeds", "a\nb\n"},
    {"carriage returns and line feeds", "a\r\nb\r\n\r"},
    {"control-Z", std::string("a\x1a"
                              "b\x1a",
                              4)},
    {"NUL", std::string("\0a\0\0b", 5)},
    {"all bytes",
     [] {
         std::string all;
         for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
         return all;
     }()},
};

TEST(WindowsFiles, BytesPassThroughDescriptorsUnchanged) {
    TempDir dir;
    for (const auto& c : byte_cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "bytes.bin";
        {
            auto file = base::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_TRUE(file.valid()) << errno;
            ASSERT_TRUE(base::write_all(file.get(), c.bytes));
            ASSERT_EQ(file.close(), 0);
        }
        EXPECT_EQ(test::read_file(path), c.bytes) << "written";
        const auto file = base::open_file(path, O_RDONLY);
        ASSERT_TRUE(file.valid());
        EXPECT_EQ(base::read_whole_file(file.get()).value_or("?"), c.bytes) << "read";
        std::string at(c.bytes.size(), '?');
        EXPECT_EQ(base::read_at(file.get(), reinterpret_cast<std::byte*>(at.data()), at.size(), 0)
                      .value_or(0),
                  c.bytes.size());
        EXPECT_EQ(at, c.bytes) << "read at an offset";
    }
}

TEST(WindowsFiles, BytesPassThroughKestranePakCat) {
    TempDir site, out;
    std::vector<pak::BuildInput> inputs;
    for (std::size_t i = 0; i < std::size(byte_cases); ++i) {
        inputs.push_back({"/f" + std::to_string(i) + ".txt", byte_cases[i].bytes, false});
    }
    const auto target = out.path() / "k.pak";
    ASSERT_TRUE(pak::write_file_atomically(target, pak::build_package_bytes(inputs, {})));
    for (std::size_t i = 0; i < std::size(byte_cases); ++i) {
        SCOPED_TRACE(byte_cases[i].name);
        const auto run = test::run_program("kestrane-pak.exe cat \"" + base::utf8_of(target) +
                                           "\" /f" + std::to_string(i) + ".txt");
        EXPECT_EQ(run.status, 0u);
        EXPECT_EQ(run.out, byte_cases[i].bytes);
    }
}

std::string windows_text(DWORD code) {
    wchar_t* text = nullptr;
    ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = text ? base::from_wide(text) : "";
    ::LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
        result.pop_back();
    }
    return result;
}

// errno values read as Win32 codes gave "The data is invalid" for EACCES (13) and "Access denied"
// for EIO (5).
TEST(WindowsFiles, ErrorTextsComeFromTheirOwnCategory) {
    EXPECT_EQ(base::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(base::os_error_text(EISDIR), "Is a directory (os error 21)");
    EXPECT_EQ(base::os_error_text(EACCES), "Permission denied (os error 13)");
    const std::string access_denied =
        base::os_error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    EXPECT_TRUE(access_denied.starts_with(windows_text(ERROR_ACCESS_DENIED))) << access_denied;
    EXPECT_TRUE(access_denied.ends_with(" (os error 5)")) << access_denied;
}

// The failures behind those texts, met for real: each Win32 failure arrives as its errno.
TEST(WindowsFiles, FailedOpensReportTheirErrno) {
    TempDir dir;
    const auto missing = pak::open_package(dir.path() / "absent.pak");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, base::utf8_of(dir.path() / "absent.pak") +
                                           ": No such file or directory (os error 2)");

    const auto folder = pak::open_package(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().message.ends_with(": Is a directory (os error 21)"))
        << folder.error().message;

    // Held without any sharing: Windows refuses every other open (a read-only file would show
    // the same errno, but Wine lets root write to it, as Linux does).
    const auto held = dir.write("held.txt", "x");
    const HANDLE holder = ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(base::open_file(held, O_RDONLY).valid());
    EXPECT_EQ(errno, EACCES);
    ::CloseHandle(holder);

    EXPECT_FALSE(base::open_file(dir.path() / "absent" / "x", O_RDONLY).valid());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(base::open_file(held, O_WRONLY | O_CREAT | O_EXCL, 0644).valid());
    EXPECT_EQ(errno, EEXIST);
}

TEST(WindowsFiles, DescriptorsAreNotInherited) {
    TempDir dir;
    const auto file = base::open_file(dir.write("a.txt", "x"), O_RDONLY);
    ASSERT_TRUE(file.valid());
    DWORD flags = 0;
    ASSERT_TRUE(
        ::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(file.get())), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// "café" went through the narrow code page and came out garbled; 图纸 has no narrow form at all.
TEST(WindowsFileNames, ReachTheBuilderTheReaderAndTheToolAsUtf8) {
    for (const std::string name : {"plan.dxf", "café.dxf", "图纸.dxf"}) {
        SCOPED_TRACE(name);
        TempDir site, out;
        site.write("pages/" + name, "0\r\nSECTION\r\n");
        const auto folder = base::utf8_of(site.path()) + "\\pages";
        const auto target = base::utf8_of(out.path()) + "\\" + name + ".pak";
        auto built =
            pak::build_package_from_folder(base::path_of_utf8(folder), base::path_of_utf8(target));
        ASSERT_TRUE(built) << built.error();
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(base::to_wide(target))));

        auto package = pak::open_package(base::path_of_utf8(target));
        ASSERT_TRUE(package) << package.error().message;
        const pak::PackageEntry* entry = pak::find_entry(*package, "/" + name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(pak::read_file_content(*package, *entry).value_or(""), "0\r\nSECTION\r\n");

        const auto missing = pak::open_package(base::path_of_utf8(target + ".gone"));
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().message.starts_with(target + ".gone: "));

        // Through the tool's command line, packed again by it from the same folder.
        const auto again = base::utf8_of(out.path()) + "\\again-" + name + ".pak";
        EXPECT_EQ(
            test::run_program("kestrane-pak.exe build \"" + folder + "\" -o \"" + again + "\"")
                .status,
            0u);
        const auto cat = test::run_program("kestrane-pak.exe cat \"" + again + "\" /" + name);
        EXPECT_EQ(cat.status, 0u);
        EXPECT_EQ(cat.out, "0\r\nSECTION\r\n");
    }
}

// A package that is open for reading (a running program, or the folder's earlier build) is
// replaced by the next build as on Linux: the reader keeps the old bytes, a new open sees the new.
TEST(WindowsFiles, BuildingOntoAnOpenPackageReplacesIt) {
    TempDir site;
    site.write("index.html", "one");
    const auto target = site.path() / "k.pak";
    ASSERT_TRUE(pak::build_package_from_folder(site.path(), target));
    auto first = pak::open_package(target);
    ASSERT_TRUE(first) << first.error().message;

    site.write("index.html", "two");
    auto rebuilt = pak::build_package_from_folder(site.path(), target);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    auto second = pak::open_package(target);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->files.size(), 1u) << "the earlier package is not packed into the next";
    EXPECT_EQ(pak::read_file_content(*second, *pak::find_entry(*second, "/index.html")).value(),
              "two");
    EXPECT_EQ(pak::read_file_content(*first, *pak::find_entry(*first, "/index.html")).value(),
              "one");
    first = std::unexpected(base::Error{});  // the old file goes with its last reader
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(site.path())) {
        names.push_back(base::utf8_of(item.path().filename()));
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"index.html", "k.pak"}));
}

}  // namespace
}  // namespace kestrane
