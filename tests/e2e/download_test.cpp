// Downloads go through the Save As dialog to the chosen place, and the next dialog opens where
// the last one saved.
#include <gtest/gtest.h>

#include "session.hpp"

namespace kestrane::e2e {
namespace {

const char* download_script = R"(<script>
    window.download = (name, text) => {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob([text]));
        a.download = name;
        document.body.append(a);
        a.click();
        return 'started';
    };
</script>)";

// Types into the Save As dialog once it is there and confirms (or cancels) it.
void answer_dialog(const std::vector<std::string>& keys) {
    auto dialogs = find_windows("Save As");
    ASSERT_EQ(dialogs.size(), 1u);
    run_tool({"xdotool", "windowactivate", "--sync", dialogs[0]});
    for (const std::string& key : keys) {
        if (key.starts_with("type:")) {
            run_tool({"xdotool", "type", "--delay", "5", key.substr(5)});
        } else {
            run_tool({"xdotool", "key", "--clearmodifiers", key});
        }
    }
    EXPECT_TRUE(eventually([] { return run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Save As$"}).output.empty(); }));
}

TEST(Download, SaveAsWritesToTheChosenPathAndRemembersItsFolder) {
    Session session;
    session.start({}, download_script);
    ASSERT_TRUE(session.started) << session.run->error_output();
    auto chosen = session.home.root() / "chosen";
    std::filesystem::create_directories(chosen);

    EXPECT_EQ(session.pages.eval("return download('drawing.dxf', 'first');"), "started");
    answer_dialog({"ctrl+a", "type:" + (chosen / "picked.dxf").string(), "Return"});
    EXPECT_TRUE(eventually([&] { return test::read_file(chosen / "picked.dxf") == "first"; }));

    // A bare name lands in the folder of the last save, with the file's own extension added.
    EXPECT_EQ(session.pages.eval("return download('drawing.dxf', 'second');"), "started");
    answer_dialog({"ctrl+a", "type:second", "Return"});
    EXPECT_TRUE(eventually([&] { return test::read_file(chosen / "second.dxf") == "second"; }));

    // Cancelled: nothing is written anywhere.
    EXPECT_EQ(session.pages.eval("return download('drawing.dxf', 'third');"), "started");
    answer_dialog({"Escape"});
    EXPECT_EQ(session.pages.eval("await new Promise(done => setTimeout(done, 500)); return 'waited';"),
              "waited");
    auto count = [](const std::filesystem::path& folder) {
        return std::distance(std::filesystem::directory_iterator(folder), {});
    };
    EXPECT_EQ(count(chosen), 2);
    EXPECT_EQ(count(session.home.downloads()), 0);
}

}  // namespace
}  // namespace kestrane::e2e
