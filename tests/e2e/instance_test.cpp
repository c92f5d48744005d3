// Starting and ending: a second start hands over to the running window, closing ends with 0,
// and the start-up failures end with their codes without a window.
#include <gtest/gtest.h>

#include <thread>

#include "session.hpp"

namespace kestrane::e2e {
namespace {

TEST(Instance, SecondStartHandsItsFileOverAndExitsWithZero) {
    Session session;
    session.start();
    ASSERT_TRUE(session.started) << session.run->error_output();
    auto drawing = session.home.write("drawings/plan 1.dxf", "0\nSECTION\n2\nHEADER\n");

    // Named relative to the second start's own folder, which the running instance does not share.
    KestraneRun second(
        session.home,
        RunOptions({"--pak", session.package.string(), "plan 1.dxf"}).in(drawing.parent_path()));
    EXPECT_EQ(second.wait_exit(), 0) << second.error_output();
    ASSERT_TRUE(session.pages.wait_for_page("/app/?open=desktop"));
    EXPECT_EQ(session.pages.eval(R"(
        const answer = await fetch('/__desktop/open-file',
                                   {headers: {'x-desktop-token': __KESTRANE_DESKTOP__.token}});
        return answer.status + ' ' + await answer.text();
    )"),
              "200 0\nSECTION\n2\nHEADER\n");

    // Without a file: the running window, minimized meanwhile, comes back to the front.
    auto windows = find_windows("Kestrane");
    ASSERT_EQ(windows.size(), 1u);
    run_tool({"xdotool", "windowminimize", "--sync", windows[0]});
    KestraneRun third(session.home, RunOptions({"--pak", session.package.string()}));
    EXPECT_EQ(third.wait_exit(), 0) << third.error_output();
    EXPECT_TRUE(eventually([&] {
        bool viewable = run_tool({"xwininfo", "-id", windows[0]}).output.find("IsViewable") !=
                        std::string::npos;
        return viewable && run_tool({"xdotool", "getactivewindow"}).output == windows[0] + "\n";
    }));
    EXPECT_EQ(find_windows("Kestrane").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(session.home.data_dir() / "open-request.txt"));
}

TEST(Instance, ClosingTheWindowEndsTheProcessWithZero) {
    // The program's own package, beside it in the build folder.
    TestHome home;
    KestraneRun run(home, RunOptions({}));
    auto windows = find_windows("Kestrane");
    ASSERT_EQ(windows.size(), 1u) << run.error_output();
    // Kept as a build artefact: what the window shows (given a moment to draw its page).
    std::this_thread::sleep_for(3s);
    run_tool(
        {"import", "-window", "root", std::string(KESTRANE_BINARY_DIR) + "/e2e-screenshot.png"});

    // Maximized, with the program's icon in its three sizes.
    auto properties =
        run_tool({"xprop", "-id", windows[0], "_NET_WM_STATE", "_NET_WM_ICON"}).output;
    EXPECT_NE(properties.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos);
    for (const char* size : {"(16 x 16)", "(32 x 32)", "(48 x 48)"}) {
        EXPECT_NE(properties.find(size), std::string::npos) << size;
    }
    // Restored, it cannot be made smaller than 640 x 480.
    run_tool({"wmctrl", "-i", "-r", windows[0], "-b", "remove,maximized_vert,maximized_horz"});
    run_tool({"xdotool", "windowsize", "--sync", windows[0], "300", "200"});
    EXPECT_TRUE(eventually([&] {
        auto geometry = run_tool({"xdotool", "getwindowgeometry", windows[0]}).output;
        return geometry.find("Geometry: 640x480") != std::string::npos;
    })) << run_tool({"xdotool", "getwindowgeometry", windows[0]}).output;

    // Through the window manager, as the close button does.
    EXPECT_EQ(run_tool({"wmctrl", "-i", "-c", windows[0]}).exit_code, 0);
    EXPECT_EQ(run.wait_exit(), 0) << run.error_output();
}

TEST(Instance, StartUpFailuresEndWithTheirCodesAndTexts) {
    TestHome home;
    auto missing = home.root() / "missing.pak";
    KestraneRun no_package(home, RunOptions({"--pak", missing.string()}).without_display());
    EXPECT_EQ(no_package.wait_exit(), 2);
    EXPECT_NE(no_package.error_output().find(
                  "Kestrane cannot start: its package (kestrane.pak) must be in the same folder as "
                  "kestrane.\n\n" +
                  missing.string() + ": No such file or directory (os error 2)"),
              std::string::npos)
        << no_package.error_output();

    // Without a display the window cannot be made: a text on standard error, no message box.
    auto package = home.write_package("<p>page</p>");
    KestraneRun no_display(home, RunOptions({"--pak", package.string()}).without_display());
    EXPECT_EQ(no_display.wait_exit(), 1);
    EXPECT_TRUE(no_display.error_output().starts_with("the window: ")) << no_display.error_output();
}

TEST(Instance, NoAddressThatCanBeOpenedEndsWithThree) {
    TestHome home;
    auto package = home.write_package("<p>page</p>");
    // So few file descriptors that, past the package, no listening socket can be made.
    KestraneRun run(home, RunOptions({"--pak", package.string()})
                              .without_display()
                              .wrapped_in({"prlimit", "--nofile=5"}));
    EXPECT_EQ(run.wait_exit(), 3) << run.error_output();
    EXPECT_NE(
        run.error_output().find(
            "Kestrane cannot start: it could not open an address on this computer (127.0.0.1)."),
        std::string::npos)
        << run.error_output();
}

}  // namespace
}  // namespace kestrane::e2e
