#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/desktop_token.hpp"
#include "shell/launch_options.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::shell {
namespace {

// Names that exist as files in the fake file system below; "folder" exists but is a directory.
const std::set<std::string> existing_files = {"drawing.dxf", "other.stl", "5000", "x.pak"};
bool fake_is_file(const std::string& path) { return existing_files.contains(path); }

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    bool offline_test;
    std::string package_path;
    std::optional<std::string> open_file;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, Parses) {
    const auto& c = GetParam();
    auto options = parse_command_line(c.arguments, std::filesystem::path("/opt/kestrane/kestrane"),
                                      fake_is_file);
    EXPECT_EQ(options.offline_test, c.offline_test);
    EXPECT_EQ(options.package_path, std::filesystem::path(c.package_path));
    EXPECT_EQ(options.open_file, c.open_file);
}

const std::string beside = "/opt/kestrane/kestrane.pak";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        CommandLineCase{"none", {}, false, beside, std::nullopt},
        CommandLineCase{"offline", {"--offline-test"}, true, beside, std::nullopt},
        CommandLineCase{"offline_is_case_sensitive", {"--Offline-Test"}, false, beside, std::nullopt},
        CommandLineCase{"pak_last_is_ignored", {"drawing.dxf", "--pak"}, false, beside, "drawing.dxf"},
        CommandLineCase{"pak_empty_value", {"--pak", ""}, false, "", std::nullopt},
        CommandLineCase{"pak_value_may_look_like_option", {"--pak", "--offline-test"}, true,
                        "--offline-test", std::nullopt},
        CommandLineCase{"first_pak_wins", {"--pak", "x.pak", "--pak", "y.pak"}, false, "x.pak",
                        std::nullopt},
        CommandLineCase{"port_skips_its_value", {"--port", "5000", "drawing.dxf"}, false, beside,
                        "drawing.dxf"},
        CommandLineCase{"directory_is_not_a_file", {"folder", "other.stl", "drawing.dxf"}, false,
                        beside, "other.stl"},
        CommandLineCase{"missing_file_is_skipped", {"gone.dxf", "drawing.dxf"}, false, beside,
                        "drawing.dxf"},
        CommandLineCase{"dash_dash_arguments_are_never_files", {"--drawing.dxf"}, false, beside,
                        std::nullopt},
        CommandLineCase{"short_argument_can_be_a_file", {"-", "5000"}, false, beside, "5000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, WithoutExecutableThePackageIsRelative) {
    auto options = parse_command_line({}, std::nullopt, fake_is_file);
    EXPECT_EQ(options.package_path, std::filesystem::path("kestrane.pak"));
}

TEST(CommandLine, RealFileCheckRefusesDirectoriesAndMissingPaths) {
    test::TempDir dir;
    auto file = dir.write("a.dxf", "0");
    EXPECT_TRUE(names_non_directory(file.string()));
    EXPECT_FALSE(names_non_directory(dir.path().string()));
    EXPECT_FALSE(names_non_directory((dir.path() / "missing.dxf").string()));
    EXPECT_FALSE(names_non_directory(""));
}

TEST(DesktopToken, IsFortyEightLowerHexDigitsAndNewEachTime) {
    auto first = generate_desktop_token();
    auto second = generate_desktop_token();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 48u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace kestrane::shell
