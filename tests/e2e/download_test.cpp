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

// Types into the dialog with that title once it is there and has the keyboard focus. Under load
// a freshly mapped dialog may not take keys yet, so the caller can repeat the whole sequence:
// every sequence starts by selecting what the name field holds.
void type_into(const std::string& title, const std::vector<std::string>& keys) {
    std::vector<std::string> dialogs;
    ASSERT_TRUE(eventually([&] {
        dialogs = find_windows(title);
        return dialogs.size() == 1;
    })) << title;
    run_tool({"xdotool", "windowactivate", "--sync", dialogs[0]});
    (void)eventually(
        [&] {
            return run_tool({"xdotool", "getactivewindow"}).output == dialogs[0] + "\n";
        },
        5s);
    for (const std::string& key : keys) {
        if (key.starts_with("type:")) {
            run_tool({"xdotool", "type", "--delay", "5", key.substr(5)});
        } else {
            run_tool({"xdotool", "key", "--clearmodifiers", key});
        }
    }
}

bool window_gone(const std::string& title, std::chrono::milliseconds limit = 20s) {
    return eventually(
        [&] {
            return run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                .output.empty();
        },
        limit);
}

bool save_dialog_gone() {
    return window_gone("Save As");
}

// Types into the dialog and confirms (or cancels) it, trying again when the keys were lost.
void answer_dialog(const std::vector<std::string>& keys, const std::string& title = "Save As") {
    for (int attempt = 0; attempt < 3; ++attempt) {
        type_into(title, keys);
        if (window_gone(title, 8s)) return;
    }
    ADD_FAILURE() << "the " << title << " dialog did not close";
}

TEST(Download, SaveAsWritesToTheChosenPathAndRemembersItsFolder) {
    Session session;
    session.start({}, download_script);
    ASSERT_TRUE(session.started) << session.run->error_output();
    auto chosen = session.home.root() / "chosen";
    std::filesystem::create_directories(chosen);

    // The first dialog opens in the user's download folder; a bare name gets the file's own
    // extension.
    EXPECT_EQ(session.pages.eval("return download('drawing.dxf', 'first');"), "started");
    answer_dialog({"ctrl+a", "type:first", "Return"});
    EXPECT_TRUE(eventually(
        [&] { return test::read_file(session.home.downloads() / "first.dxf") == "first"; }));

    EXPECT_EQ(session.pages.eval("return download('drawing.dxf', 'picked');"), "started");
    answer_dialog({"ctrl+a", "type:" + (chosen / "picked.dxf").string(), "Return"});
    EXPECT_TRUE(eventually([&] { return test::read_file(chosen / "picked.dxf") == "picked"; }));

    // The next one opens where the last one saved.
    EXPECT_EQ(session.pages.eval("return download('drawing.dxf', 'second');"), "started");
    answer_dialog({"ctrl+a", "type:second", "Return"});
    EXPECT_TRUE(eventually([&] { return test::read_file(chosen / "second.dxf") == "second"; }));

    // The same bare name again: it names an existing file only once the extension is added, and
    // that file is replaced only when the user says so.
    EXPECT_EQ(session.pages.eval("return download('drawing.dxf', 'replaced');"), "started");
    type_into("Save As", {"ctrl+a", "type:second", "Return"});
    type_into("Confirm Save As", {"alt+y"});
    EXPECT_TRUE(save_dialog_gone());
    EXPECT_TRUE(eventually([&] { return test::read_file(chosen / "second.dxf") == "replaced"; }));

    // Cancelled: nothing is written anywhere.
    EXPECT_EQ(session.pages.eval("return download('drawing.dxf', 'third');"), "started");
    answer_dialog({"Escape"});
    EXPECT_EQ(
        session.pages.eval("await new Promise(done => setTimeout(done, 500)); return 'waited';"),
        "waited");
    auto count = [](const std::filesystem::path& folder) {
        return std::distance(std::filesystem::directory_iterator(folder), {});
    };
    EXPECT_EQ(count(chosen), 2);
    EXPECT_EQ(count(session.home.downloads()), 1);
}

}  // namespace
}  // namespace kestrane::e2e

namespace kestrane::e2e {
namespace {

// A page whose whole area is a file input that takes drawings, as the 2D viewer's "Open…" does;
// what the page was given is kept for the test.
const char* open_page = R"(<input id=file type=file accept=".dxf,.dwg"
    style="position:fixed;left:0;top:0;width:100vw;height:100vh;opacity:0">
<script>
    document.getElementById('file').addEventListener('change', async (event) => {
        const file = event.target.files[0];
        window.picked = file ? file.name + ':' + await file.text() : 'none';
    });
</script>)";

TEST(OpenDialog, PageInputOpensTheChosenFileAndCancelGivesNothing) {
    Session session;
    session.start({}, open_page);
    ASSERT_TRUE(session.started) << session.run->error_output();
    auto folder = session.home.root() / "drawings";
    session.home.write("drawings/PLAN.DXF", "plan");
    session.home.write("drawings/notes.txt", "notes");

    auto windows = find_windows("Kestrane");
    ASSERT_FALSE(windows.empty());
    run_tool({"xdotool", "mousemove", "--window", windows[0], "300", "300", "click", "1"});
    answer_dialog({"ctrl+l", "ctrl+a", "type:" + (folder / "PLAN.DXF").string(), "Return"}, "Open");
    EXPECT_TRUE(eventually([&] {
        return session.pages.eval("return String(window.picked);") == "PLAN.DXF:plan";
    })) << session.run->error_output();

    // Cancelled: the page is given nothing and its input keeps the file it had.
    EXPECT_EQ(session.pages.eval("window.picked = 'unchanged'; return 'reset';"), "reset");
    run_tool({"xdotool", "mousemove", "--window", windows[0], "300", "300", "click", "1"});
    answer_dialog({"Escape"}, "Open");
    EXPECT_EQ(session.pages.eval(
                  "await new Promise(done => setTimeout(done, 300));"
                  "return window.picked + ':' + document.getElementById('file').files.length;"),
              "unchanged:1");
}

}  // namespace
}  // namespace kestrane::e2e
