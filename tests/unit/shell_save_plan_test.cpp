/*
 * Checks how a proposed download path and the folder of the last save turn into the contents of a
 * save dialog: suggested name, extension, starting folder and filters. One table drives
 * plan_save_dialog through a parameterised test, and two plain tests cover the remembered folder
 * and the extension added to a path without one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/save_dialog.hpp"
#include "shell/save_plan.hpp"

namespace kestrane::shell {
namespace {

using Filters = std::vector<SaveFilter>;
// The filters expected when a name has no extension. A name with one gets its own type ahead of
// this catch-all.
const Filters all_files = {{"*.*", "*.*"}};

// An empty last_folder stands for no earlier save. The extension is written without its dot, and
// nullopt means that the name has none.
struct PlanCase {
    const char* name;
    std::string proposed;
    std::optional<std::string> last_folder;
    std::string suggested_name;
    std::optional<std::string> extension;
    std::string initial_folder;
    Filters filters;
    // gtest finds this through argument-dependent lookup and prints the case name in failures
    // instead of a dump of the object's bytes.
    friend void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }
};

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, NamesTypesAndFolder) {
    const auto& c = GetParam();
    std::optional<std::filesystem::path> last;
    // An absent folder has to stay absent, because an empty path would be a different input to
    // plan_save_dialog.
    if (c.last_folder) last = *c.last_folder;
    SavePlan plan = plan_save_dialog(c.proposed, last);
    EXPECT_EQ(plan.suggested_name, c.suggested_name);
    EXPECT_EQ(plan.extension, c.extension);
    EXPECT_EQ(plan.initial_folder, std::filesystem::path(c.initial_folder));
    EXPECT_EQ(plan.filters, c.filters);
}

// The name is what follows the last slash, and the extension what follows its last dot, so
// "/d/archive.tar.gz" gives "gz". In the last case the single invalid byte FF becomes U+FFFD,
// which is EF BF BD in UTF-8. The lambda turns each case's name into the test name, so names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Downloads, Plan,
    testing::Values(
        PlanCase{"own_type_first",
                 "/home/u/Downloads/drawing.dxf",
                 {},
                 "drawing.dxf",
                 "dxf",
                 "/home/u/Downloads",
                 {{"*.dxf", "*.dxf"}, {"*.*", "*.*"}}},
        PlanCase{"last_folder_wins",
                 "/home/u/Downloads/drawing.dxf",
                 "/work",
                 "drawing.dxf",
                 "dxf",
                 "/work",
                 {{"*.dxf", "*.dxf"}, {"*.*", "*.*"}}},
        PlanCase{"leading_dot_is_no_extension", "/d/.hidden", {}, ".hidden", {}, "/d", all_files},
        PlanCase{"last_dot_counts",
                 "/d/archive.tar.gz",
                 {},
                 "archive.tar.gz",
                 "gz",
                 "/d",
                 {{"*.gz", "*.gz"}, {"*.*", "*.*"}}},
        PlanCase{"final_dot_is_no_extension", "/d/notes.", {}, "notes.", {}, "/d", all_files},
        PlanCase{"no_dot", "/d/README", {}, "README", {}, "/d", all_files},
        PlanCase{"no_name_is_file", "/d/", {}, "file", {}, "/d", all_files},
        PlanCase{"no_folder",
                 "plan.stl",
                 {},
                 "plan.stl",
                 "stl",
                 "",
                 {{"*.stl", "*.stl"}, {"*.*", "*.*"}}},
        PlanCase{"invalid_utf8_is_replaced",
                 "/d/a\xff.dxf",
                 {},
                 "a\xEF\xBF\xBD.dxf",
                 "dxf",
                 "/d",
                 {{"*.dxf", "*.dxf"}, {"*.*", "*.*"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps share one object and depend on their order: the bare name proves something only once a
// folder is held.
TEST(Plan, LastSaveFolderKeepsTheFolderOfTheLastChoice) {
    LastSaveFolder last;
    EXPECT_FALSE(last.get());
    last.remember_folder_of("/work/a.dxf");
    EXPECT_EQ(last.get(), std::filesystem::path("/work"));
    last.remember_folder_of("bare.dxf");  // no folder part: the old one stays
    EXPECT_EQ(last.get(), std::filesystem::path("/work"));
}

// A leading dot does not start an extension, so "/w/.plan" still gains ".dxf", while "/w/plan.txt"
// keeps its foreign type.
TEST(Plan, DefaultExtensionOnlyForNamesWithoutOne) {
    using platform::with_default_extension;
    EXPECT_EQ(with_default_extension("/w/plan", "dxf"), std::filesystem::path("/w/plan.dxf"));
    EXPECT_EQ(with_default_extension("/w/plan.txt", "dxf"), std::filesystem::path("/w/plan.txt"));
    EXPECT_EQ(with_default_extension("/w/.plan", "dxf"), std::filesystem::path("/w/.plan.dxf"));
    EXPECT_EQ(with_default_extension("/w/plan.dxf", "dxf"), std::filesystem::path("/w/plan.dxf"));
}

}  // namespace
}  // namespace kestrane::shell
