/*
 * Checks how command-line arguments decide the first page of the shell and the file left pending
 * for it. Each table case goes through parse_command_line and then choose_start_page, with
 * predicates over a small fake file system passed to both. One more test fills the options by hand
 * to try a shorter product list.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/launch_options.hpp"
#include "shell/start_page.hpp"

namespace kestrane::shell {
namespace {

// The fake file system: files, and one folder.
const std::set<std::string> files = {"plan.dxf",         "part.step", "notes.txt",
                                     "docs/read me.txt", "été.txt",   "5000"};
// Kept apart from the files so that "docs" exists without being a file. That is what separates its
// page from the one for a missing path, which adds "&reason=missing".
const std::set<std::string> folders = {"docs"};
bool fake_is_file(const std::string& path) {
    return files.contains(path);
}
bool fake_exists(const std::string& path) {
    return files.contains(path) || folders.contains(path);
}

// A pending_open of nullopt means that no file is expected to be opened.
struct StartCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string start_page;
    std::optional<std::string> pending_open;
};

// Lives in the same namespace as StartCase, where gtest's lookup finds it and prints the case name
// in failures.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class StartPage : public testing::TestWithParam<StartCase> {};

TEST_P(StartPage, FollowsTheCommandLine) {
    const auto& c = GetParam();
    auto options = parse_command_line(c.arguments, std::filesystem::path("/opt/kestrane/kestrane"),
                                      fake_is_file);
    // Both products are on offer here, so a drawing can go to "/app/" and a model to "/3d/".
    StartChoice choice = choose_start_page({"app", "3d"}, options, fake_exists);
    EXPECT_EQ(choice.start_page, c.start_page);
    // The table holds a string, which is converted to a path only when there is one.
    if (c.pending_open) {
        EXPECT_EQ(choice.pending_open, std::filesystem::path(*c.pending_open));
    } else {
        EXPECT_EQ(choice.pending_open, std::nullopt);
    }
}

// The fake files include one named "5000", so the model case shows that the word after "--port"
// belongs to the option and is not taken as a file. In the encoded names, "é" is the UTF-8 pair C3
// A9, and "&" becomes "%26" because a bare one would end the query value.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartPage,
    testing::Values(
        StartCase{"nothing_named", {"--offline-test"}, "/desktop/", std::nullopt},
        StartCase{"drawing", {"plan.dxf"}, "/app/?open=desktop", "plan.dxf"},
        StartCase{"model", {"--port", "5000", "part.step"}, "/3d/?open=desktop", "part.step"},
        StartCase{"text_file", {"notes.txt"}, "/desktop/?unopened=notes.txt", std::nullopt},
        // Only the file's own name reaches the page, encoded so that it stays one query value.
        StartCase{"text_file_in_a_folder",
                  {"docs/read me.txt"},
                  "/desktop/?unopened=read%20me.txt",
                  std::nullopt},
        StartCase{
            "name_beyond_ascii", {"été.txt"}, "/desktop/?unopened=%C3%A9t%C3%A9.txt", std::nullopt},
        StartCase{"missing_path",
                  {"gone/plan&b.dxf"},
                  "/desktop/?unopened=plan%26b.dxf&reason=missing",
                  std::nullopt},
        StartCase{"folder", {"docs"}, "/desktop/?unopened=docs", std::nullopt},
        // A drawing further on still opens; a file that exists is told before a missing one.
        StartCase{
            "missing_then_drawing", {"gone.dxf", "plan.dxf"}, "/app/?open=desktop", "plan.dxf"},
        StartCase{"missing_then_text_file",
                  {"gone.dxf", "notes.txt"},
                  "/desktop/?unopened=notes.txt",
                  std::nullopt},
        StartCase{"package_path_is_not_a_file_to_open",
                  {"--pak", "gone.pak"},
                  "/desktop/",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The same "part.step" opens in "/3d/" when that product is listed. It exists in the fake file
// system, so no reason is added.
TEST(StartPage, ADrawingOfAProductThePackageLacksIsToldOnTheStartPage) {
    LaunchOptions options;
    options.open_file = "part.step";
    EXPECT_EQ(choose_start_page({"app"}, options, fake_exists).start_page,
              "/desktop/?unopened=part.step");
}

}  // namespace
}  // namespace kestrane::shell
