// File names beyond the code page through the shell's decisions on Windows, where a path is
// UTF-16 and every text UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path_text.hpp"
#include "shell/instance_probe.hpp"
#include "shell/launch_options.hpp"
#include "shell/save_plan.hpp"
#include "shell/start_page.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::shell {
namespace {

TEST(ShellNamesWindows, SavePlanKeepsEveryName) {
    for (const std::string name : {"plan.dxf", "café.dxf", "图纸.dxf"}) {
        const SavePlan plan =
            plan_save_dialog(base::path_of_utf8("C:\\Users\\u\\Downloads\\" + name), std::nullopt);
        EXPECT_EQ(plan.suggested_name, name);
        EXPECT_EQ(plan.extension, "dxf");
        EXPECT_EQ(plan.initial_folder, base::path_of_utf8("C:\\Users\\u\\Downloads"));
        ASSERT_EQ(plan.filters.size(), 2u);
        EXPECT_EQ(plan.filters[0].pattern, "*.dxf");
    }
}

TEST(ShellNamesWindows, SavePlanMendsANameThatIsNoUnicode) {
    // A lone surrogate: the one way a Windows name fails to be Unicode.
    const SavePlan plan = plan_save_dialog(L"C:\\Users\\u\\a\xD800.dxf", std::nullopt);
    EXPECT_EQ(plan.suggested_name, "a\xEF\xBF\xBD.dxf");
    EXPECT_EQ(plan.extension, "dxf");
    EXPECT_EQ(plan_save_dialog(L"C:\\Users\\u\\", std::nullopt).suggested_name, "file");
    EXPECT_EQ(plan_save_dialog(L"C:\\Users\\u\\.hidden", std::nullopt).extension, std::nullopt);
}

TEST(ShellNamesWindows, CommandLineFileOpensInItsViewer) {
    test::TempDir folder;
    for (const std::string name : {"plan.dxf", "café.dxf", "图纸.dxf"}) {
        const std::string path = base::utf8_of(folder.write(name, "0\nEOF\n"));
        const std::vector<std::string> arguments = {path};
        const LaunchOptions options =
            parse_command_line(arguments, std::nullopt, names_non_directory);
        ASSERT_EQ(options.open_file, path) << name;
        const StartChoice choice = choose_start_page({"app", "3d"}, options, path_exists);
        EXPECT_EQ(choice.start_page, "/app/?open=desktop") << name;
        EXPECT_EQ(choice.pending_open, base::path_of_utf8(path));
        // A second start hands the same text over, made absolute against its own folder.
        EXPECT_EQ(absolute_open_file(name, folder.path()),
                  base::utf8_of(folder.path() / base::path_of_utf8(name)));
    }
    EXPECT_FALSE(names_non_directory(base::utf8_of(folder.path()))) << "a folder is no drawing";
}

}  // namespace
}  // namespace kestrane::shell
