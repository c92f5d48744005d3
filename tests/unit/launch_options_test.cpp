#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/desktop_token.hpp"
#include "shell/launch_options.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::shell {
namespace {

using test::run_shell;
using test::ShellRun;

// Names that exist as files in the fake file system below; "folder" exists but is a directory.
const std::set<std::string> existing_files = {"drawing.dxf", "other.stl", "5000", "x.pak"};
bool fake_is_file(const std::string& path) {
    return existing_files.contains(path);
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    bool offline_test;
    std::string package_path;
    std::optional<std::string> open_file;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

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
        CommandLineCase{
            "offline_is_case_sensitive", {"--Offline-Test"}, false, beside, std::nullopt},
        CommandLineCase{
            "pak_last_is_ignored", {"drawing.dxf", "--pak"}, false, beside, "drawing.dxf"},
        CommandLineCase{"pak_empty_value", {"--pak", ""}, false, "", std::nullopt},
        CommandLineCase{"pak_value_may_look_like_option",
                        {"--pak", "--offline-test"},
                        true,
                        "--offline-test",
                        std::nullopt},
        CommandLineCase{
            "first_pak_wins", {"--pak", "x.pak", "--pak", "y.pak"}, false, "x.pak", std::nullopt},
        CommandLineCase{"port_skips_its_value",
                        {"--port", "5000", "drawing.dxf"},
                        false,
                        beside,
                        "drawing.dxf"},
        CommandLineCase{"directory_is_not_a_file",
                        {"folder", "other.stl", "drawing.dxf"},
                        false,
                        beside,
                        "other.stl"},
        CommandLineCase{
            "missing_file_is_skipped", {"gone.dxf", "drawing.dxf"}, false, beside, "drawing.dxf"},
        CommandLineCase{
            "dash_dash_arguments_are_never_files", {"--drawing.dxf"}, false, beside, std::nullopt},
        CommandLineCase{"short_argument_can_be_a_file", {"-", "5000"}, false, beside, "5000"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ActionCase {
    const char* name;
    std::vector<std::string> arguments;
    LaunchAction action;
};

void PrintTo(const ActionCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLineAction : public testing::TestWithParam<ActionCase> {};

TEST_P(CommandLineAction, ChoosesWhatTheProcessDoes) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_command_line(c.arguments, std::nullopt, fake_is_file).action, c.action);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineAction,
    testing::Values(
        ActionCase{"nothing_runs", {}, LaunchAction::run},
        ActionCase{"help", {"--help"}, LaunchAction::help},
        ActionCase{"version", {"--version"}, LaunchAction::version},
        ActionCase{"help_wins_over_version", {"--version", "--help"}, LaunchAction::help},
        ActionCase{"after_a_drawing", {"drawing.dxf", "--version"}, LaunchAction::version},
        ActionCase{"case_sensitive", {"--Help", "--VERSION"}, LaunchAction::run},
        ActionCase{"no_short_forms", {"-h", "-v", "-V"}, LaunchAction::run},
        ActionCase{"no_values", {"--help=1", "--version=2"}, LaunchAction::run}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs a built program through the shell with no display and no session bus; only its standard
// output is kept.
ShellRun run_without_display(const std::string& command) {
    return run_shell("env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS " +
                     std::string(KESTRANE_BINARY_DIR) + "/" + command + " 2>/dev/null");
}

// Help and version must not need the package or a display: a package that is missing would
// otherwise end in the package message and code 2, and GTK without a display in a failure.
TEST(CommandLineAction, HelpAndVersionPrintOnStandardOutputWithoutPackageOrDisplay) {
    const ShellRun help = run_without_display("kestrane --help --pak /nonexistent/kestrane.pak");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage_text());
    for (const char* option : {"--offline-test", "--pak PACKAGE", "DRAWING", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }

    const ShellRun version =
        run_without_display("kestrane --pak /nonexistent/kestrane.pak --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, version_text());
    EXPECT_TRUE(version.out.starts_with("kestrane ")) << version.out;

    const ShellRun pak_help = run_without_display("kestrane-pak --help");
    EXPECT_EQ(pak_help.status, 0);
    EXPECT_TRUE(pak_help.out.starts_with("usage: kestrane-pak build")) << pak_help.out;
    const ShellRun pak_version = run_without_display("kestrane-pak --version");
    EXPECT_EQ(pak_version.status, 0);
    EXPECT_EQ(pak_version.out, "kestrane-pak" + version_text().substr(8));
}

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
