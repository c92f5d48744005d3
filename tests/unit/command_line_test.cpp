#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.hpp"

namespace kestrane::base {
namespace {

// Windows hands a program one line; these are the arguments main gets from the C runtime.
TEST(CommandLine, SplitsAsTheCRuntimeDoes) {
    const struct {
        std::u16string line;
        std::vector<std::string> arguments;
    } cases[] = {
        {u"k.exe", {"k.exe"}},
        {u"k.exe a  b\tc", {"k.exe", "a", "b", "c"}},
        {u"k.exe a ", {"k.exe", "a"}},
        // The program's path has no escapes and may end in a backslash.
        {u"\"C:\\Program Files\\Kestrane\\Kestrane.exe\" x",
         {"C:\\Program Files\\Kestrane\\Kestrane.exe", "x"}},
        {u"\"C:\\a b\\\" c", {"C:\\a b\\", "c"}},
        {u"k \"a b\" c", {"k", "a b", "c"}},
        {u"k a\"b c\"d e", {"k", "ab cd", "e"}},
        {u"k \"\"", {"k", ""}},
        {u"k \"\" \"\"", {"k", "", ""}},
        // Backslashes are literal unless a quote follows them.
        {u"k C:\\dir\\file.dxf", {"k", "C:\\dir\\file.dxf"}},
        {u"k a\\\\b", {"k", "a\\\\b"}},
        {u"k \"C:\\dir\\\\\" x", {"k", "C:\\dir\\", "x"}},
        {u"k a\\\"b", {"k", "a\"b"}},
        {u"k a\\\\\\\"b", {"k", "a\\\"b"}},
        {u"k \"a\\\\\\\\\"", {"k", "a\\\\"}},
        {u"k \"a\"\"b\" c", {"k", "a\"b", "c"}},
        {u"k \"unclosed arg", {"k", "unclosed arg"}},
        {u"k --pak \"\" x", {"k", "--pak", "", "x"}},
        // Text is UTF-8 inside, whatever the plane.
        {u"k caf\u00e9.dxf \u56fe\u7eb8.dxf \U0001F600", {"k", "café.dxf", "图纸.dxf", "😀"}},
        {u"k \xD800x", {"k", "\xEF\xBF\xBDx"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_command_line(c.line), c.arguments)
            << std::string(c.line.begin(), c.line.end());
    }
}

}  // namespace
}  // namespace kestrane::base
