#include <gtest/gtest.h>

#include "platform/file_filters.hpp"
#include "platform/save_dialog.hpp"

namespace kestrane::platform {
namespace {

TEST(DialogPattern, MatchesTheExtensionInAnyCaseAndStarDotStarMeansEveryFile) {
    EXPECT_EQ(dialog_pattern("*.dxf"), "*.[dD][xX][fF]");
    EXPECT_EQ(dialog_pattern("*.3MF"), "*.3[mM][fF]");
    EXPECT_EQ(dialog_pattern("*.tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
    EXPECT_EQ(dialog_pattern("*.*"), "*");
    // A name's own pattern characters stay literal.
    EXPECT_EQ(dialog_pattern("*.a[1]"), "*.[aA][[]1[]]");
    EXPECT_EQ(dialog_pattern("name"), "name");
}

// The Save As filter "*.dxf" used to be case-sensitive: PLAN.DXF was not listed under it. The
// check goes through the filter GTK's dialogs are given.
TEST(DialogPattern, TheDialogsFilterListsUpperCaseNamesUnderTheirType) {
    struct Case {
        const char* pattern;
        const char* file;
        bool listed;
    };
    for (const Case& c : {Case{"*.dxf", "PLAN.DXF", true}, Case{"*.dxf", "plan.dxf", true},
                          Case{"*.dxf", "Plan.Dxf", true}, Case{"*.dxf", "plan.dxf.txt", false},
                          Case{"*.dxf", "plandxf", false}, Case{"*.gz", "A.TAR.GZ", true},
                          Case{"*.*", "README", true}, Case{"*.*", ".hidden", true}}) {
        EXPECT_EQ(dialog_filter_lists({c.pattern, c.pattern}, c.file), c.listed)
            << c.pattern << " " << c.file;
    }
}

TEST(ParseAccept, ExtensionsBecomePatternsAndMimeTypesStay) {
    struct Case {
        const char* accept;
        std::vector<std::string> patterns;
        std::vector<std::string> mime_types;
        const char* name;
    };
    for (const Case& c : {
             Case{".dxf,.dwg", {"*.dxf", "*.dwg"}, {}, "*.dxf, *.dwg"},
             Case{" .STEP , .stp,.step,, model/STL ",
                  {"*.step", "*.stp"},
                  {"model/stl"},
                  "*.step, *.stp, model/stl"},
             Case{"image/*", {}, {"image/*"}, "image/*"}, Case{"", {}, {}, ""},
             Case{".,dxf", {}, {}, ""},  // a lone dot and a bare word name no type
         }) {
        const AcceptedTypes types = parse_accept(c.accept);
        EXPECT_EQ(types.patterns, c.patterns) << c.accept;
        EXPECT_EQ(types.mime_types, c.mime_types) << c.accept;
        EXPECT_EQ(accepted_types_name(types), c.name) << c.accept;
    }
}

}  // namespace
}  // namespace kestrane::platform
