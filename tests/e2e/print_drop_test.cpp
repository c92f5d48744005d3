// Printing from the page reaches the system's print dialog over the window (WebKitGTK's own), and
// files dropped on the window reach the page.
#include <gtest/gtest.h>

#include <signal.h>

#include "session.hpp"

namespace kestrane::e2e {
namespace {

// The page "?print" prints once loaded and then moves on to the start page. The page holds back
// a print() while any of its requests is open, as the test agent's always is, so that page goes
// without the agent.
const char* print_page = R"(<script>
if (location.search === '?print') {
  window.fetch = () => new Promise(() => {});
  addEventListener('load', () => { print(); location.replace('/desktop/?printed'); });
}
</script>)";

TEST(Print, WindowPrintOpensThePrintDialogAndThePageGoesOnWhenItCloses) {
    Session session;
    session.package = session.home.write_package(print_page + session.pages.agent_script());
    session.run.emplace(session.home, RunOptions({"--pak", session.package.string()}));
    ASSERT_TRUE(session.pages.wait_for_page("/desktop/")) << session.run->error_output();

    EXPECT_EQ(session.pages.eval("location.href = '/app/?print'; return 'going';"), "going");
    auto dialogs = find_windows("Print");
    ASSERT_EQ(dialogs.size(), 1u) << session.run->error_output();
    for (int attempt = 0; attempt < 3 && !find_windows("Print", 1s).empty(); ++attempt) {
        run_tool({"xdotool", "windowactivate", "--sync", dialogs[0]});
        run_tool({"xdotool", "key", "--clearmodifiers", "Escape"});
        (void)eventually(
            [] {
                return run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Print$"})
                    .output.empty();
            },
            5s);
    }
    EXPECT_TRUE(session.pages.wait_for_page("/desktop/?printed"));
}

}  // namespace
}  // namespace kestrane::e2e

namespace kestrane::e2e {
namespace {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry_of(const std::string& window) {
    Geometry g;
    std::string out = run_tool({"xdotool", "getwindowgeometry", "--shell", window}).output;
    auto value = [&](const std::string& name) {
        auto at = out.find(name + "=");
        return at == std::string::npos ? 0 : std::stoi(out.substr(at + name.size() + 1));
    };
    g.x = value("X");
    g.y = value("Y");
    g.width = value("WIDTH");
    g.height = value("HEIGHT");
    return g;
}

// Drags file from a small window of another program (drag_source.py) onto the middle of
// Kestrane's window with the pointer, as a user would from a file manager.
void drag_onto_window(const std::filesystem::path& file) {
    std::string source = std::string(KESTRANE_SOURCE_DIR) + "/tests/e2e/drag_source.py";
    auto started =
        run_tool({"sh", "-c", "'" + source + "' \"$0\" 'Drag source' >/dev/null 2>&1 & echo $!",
                  file.string()});
    const int helper = std::stoi(started.output);
    auto sources = find_windows("Drag source");
    auto windows = find_windows("Kestrane");
    if (sources.size() == 1 && !windows.empty()) {
        run_tool({"xdotool", "windowactivate", "--sync", sources[0]});
        Geometry from = geometry_of(sources[0]);
        // The largest: the page's own hidden helper windows bear the title too.
        Geometry to;
        for (const std::string& window : windows) {
            Geometry g = geometry_of(window);
            if (g.width * g.height > to.width * to.height) to = g;
        }
        const int x0 = from.x + from.width / 2, y0 = from.y + from.height / 2;
        const int x1 = to.x + to.width / 2, y1 = to.y + to.height / 2;
        run_tool(
            {"xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
        for (int step = 1; step <= 20; ++step) {
            run_tool({"xdotool", "mousemove", std::to_string(x0 + (x1 - x0) * step / 20),
                      std::to_string(y0 + (y1 - y0) * step / 20), "sleep", "0.05"});
        }
        run_tool({"xdotool", "sleep", "0.3", "mouseup", "1"});
    }
    if (sources.size() != 1 || windows.empty()) ADD_FAILURE() << "no windows to drag between";
    (void)eventually([&] { return ::kill(helper, 0) != 0; }, 5s);
    ::kill(helper, SIGTERM);
}

// Regression: WebKitGTK gave the page a dropped file as a hidden link, so a drop did nothing.
TEST(Drop, ADrawingDroppedFromAnotherProgramOpensInItsViewerAndOtherFilesAreNamed) {
    Session session;
    session.start();
    ASSERT_TRUE(session.started) << session.run->error_output();

    drag_onto_window(session.home.write("dropped plan.dxf", "0\nEOF\n"));
    ASSERT_TRUE(session.pages.wait_for_page("/app/?open=desktop"));
    EXPECT_EQ(
        session.pages.eval(
            "const r = await fetch('/__desktop/open-file', {headers: {'x-desktop-token': "
            "window.__KESTRANE_DESKTOP__.token}});"
            "return decodeURIComponent(r.headers.get('x-file-name')) + ': ' + await r.text();"),
        "dropped plan.dxf: 0\nEOF\n");

    drag_onto_window(session.home.write("notes.txt", "just text"));
    EXPECT_TRUE(session.pages.wait_for_page("/desktop/?unopened=notes.txt"));
}
}  // namespace
}  // namespace kestrane::e2e
