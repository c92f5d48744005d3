// The program on Wayland, in a headless sway: a native window with its title and application
// id (which names the desktop entry, and so the icon), the start page, and a second start that
// hands its file over and brings the running window forward with its activation token.
#include <gtest/gtest.h>

#include "headless_sway.hpp"
#include "session.hpp"

namespace kestrane::e2e {
namespace {

// A run of the program in a Wayland session that also has an X display, as XWayland gives one:
// the test's virtual X display stays named in DISPLAY.
RunOptions on_wayland(const HeadlessSway& sway, std::vector<std::string> arguments) {
    return RunOptions(std::move(arguments))
        .with_environment("WAYLAND_DISPLAY", sway.wayland_display())
        .without_environment("XDG_ACTIVATION_TOKEN")
        .without_environment("DESKTOP_STARTUP_ID");
}

struct WaylandSession {
    HeadlessSway sway;
    TestHome home;
    PageListener pages;
    std::filesystem::path package = home.write_package(pages.agent_script());
    std::optional<KestraneRun> run;

    bool start() {
        if (!sway.started()) return false;
        run.emplace(home, on_wayland(sway, {"--pak", package.string()}));
        return pages.wait_for_page("/desktop/").has_value();
    }
    [[nodiscard]] bool focused() const {
        auto view = sway.view("kestrane");
        return view.is_object() && view.value("focused", false);
    }
};

TEST(Wayland, StartPageLoadsInANativeWindowWithItsTitleAndApplicationId) {
    WaylandSession session;
    ASSERT_TRUE(session.start()) << session.sway.error_output() << session.run->error_output();

    nlohmann::json view;
    ASSERT_TRUE(eventually([&] {
        view = session.sway.view("kestrane");
        return view.is_object();
    })) << session.sway.tree();
    EXPECT_EQ(view["name"], "Kestrane");
    EXPECT_EQ(view["shell"], "xdg_shell");  // a Wayland client of its own, not through XWayland
    EXPECT_EQ(run_tool({"xdotool", "search", "--name", "^Kestrane$"}).output, "")
        << "a window on the X display too";
    EXPECT_EQ(view["pid"], session.run->pid());
    EXPECT_TRUE(view.value("focused", false));
    EXPECT_EQ(session.pages.eval("return String(window.__KESTRANE_DESKTOP__.token.length);"), "48");
    // Kept as a build artefact: what the compositor shows.
    run_tool({"env", "WAYLAND_DISPLAY=" + session.sway.wayland_display(), "grim",
              std::string(KESTRANE_BINARY_DIR) + "/e2e-wayland-screenshot.png"});
}

TEST(Wayland, SecondStartHandsOverItsFileAndItsTokenActivatesTheRunningWindow) {
    WaylandSession session;
    ASSERT_TRUE(session.start()) << session.sway.error_output() << session.run->error_output();
    auto drawing = session.home.write("drawings/plan.dxf", "0\nSECTION\n2\nHEADER\n");

    // Another workspace takes the focus away from the window.
    ASSERT_TRUE(eventually([&] { return session.focused(); })) << session.sway.tree();
    ASSERT_TRUE(session.sway.command("workspace 2"));
    ASSERT_TRUE(eventually([&] { return !session.focused(); }));

    // Started from a terminal, without a token: the file is handed over, but no client may take
    // the focus on its own.
    KestraneRun untokened(session.home, on_wayland(session.sway, {"--pak", session.package.string(),
                                                                  drawing.string()}));
    EXPECT_EQ(untokened.wait_exit(), 0) << untokened.error_output();
    EXPECT_TRUE(session.pages.wait_for_page("/app/?open=desktop"));
    EXPECT_FALSE(session.focused());

    // As a launcher starts it: with a token of the compositor's. Another type of file, so that
    // the page it moves to is told apart from the last one.
    auto model = session.home.write("drawings/part.stl", "solid part\nendsolid part\n");
    auto token = session.sway.activation_token();
    ASSERT_TRUE(token) << session.sway.error_output();
    KestraneRun launched(
        session.home, on_wayland(session.sway, {"--pak", session.package.string(), model.string()})
                          .with_environment("XDG_ACTIVATION_TOKEN", *token));
    EXPECT_EQ(launched.wait_exit(), 0) << launched.error_output();
    EXPECT_TRUE(eventually([&] { return session.focused(); })) << session.sway.tree();
    ASSERT_TRUE(session.pages.wait_for_page("/3d/?open=desktop"));
    EXPECT_EQ(session.pages.eval(R"(
        const answer = await fetch('/__desktop/open-file',
                                   {headers: {'x-desktop-token': __KESTRANE_DESKTOP__.token}});
        return answer.status + ' ' + await answer.text();
    )"),
              "200 solid part\nendsolid part\n");
}

}  // namespace
}  // namespace kestrane::e2e
