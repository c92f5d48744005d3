// The window and its page: the token global, the desktop API, new windows and zoom.
#include <gtest/gtest.h>

#include <regex>

#include "session.hpp"

namespace kestrane::e2e {
namespace {

// The 3D viewer draws through WebGL: what a page draws that way reaches the window, however the
// window paints (on a computer without a graphics device, on the processor and without OpenGL).
TEST(Page, AWebGlDrawingReachesTheScreen) {
    Session session;
    // The canvas covers the whole viewport, so the middle pixel sampled below belongs to the
    // drawing.
    session.start({}, R"(<canvas id="gl" style="position:fixed;inset:0;width:100vw;height:100vh">)"
                      R"(</canvas>)");
    ASSERT_TRUE(session.started) << session.run->error_output();
    // The script returns after its first frame, but the frame callback keeps asking for the next
    // one, so the window goes on being painted while the test takes its captures.
    EXPECT_EQ(session.pages.eval(R"(
        const gl = document.getElementById('gl').getContext('webgl');
        if (!gl) return 'no WebGL';
        const frame = () => {
            gl.clearColor(1, 0, 1, 1);
            gl.clear(gl.COLOR_BUFFER_BIT);
            requestAnimationFrame(frame);
        };
        frame();
        return 'drawing';
    )"),
              "drawing");
    auto windows = find_windows("Kestrane");
    ASSERT_EQ(windows.size(), 1u);
    std::string pixel;
    // An answer from the page only says that the script ran, not that anything was painted, so the
    // capture is repeated. Each one cuts out the middle pixel and prints it as text: the clear
    // colour 1, 0, 1 reads as 65535,0,65535 in 16-bit channels.
    EXPECT_TRUE(eventually([&] {
        pixel = run_tool({"import", "-window", windows[0], "-gravity", "center", "-crop", "1x1+0+0",
                          "+repage", "txt:-"})
                    .output;
        return pixel.find("(65535,0,65535)") != std::string::npos;
    })) << pixel;
}

TEST(Page, TokenGlobalIsFrozenSurvivesReplacementAndOpensTheDesktopApi) {
    Session session;
    session.start();
    ASSERT_TRUE(session.started) << session.run->error_output();
    EXPECT_EQ(find_windows("Kestrane").size(), 1u);

    // Each attempt has its own try, because a refused change may throw and would otherwise keep
    // the later attempts from running.
    auto seen = session.eval_json(R"(
        const first = window.__KESTRANE_DESKTOP__;
        try { window.__KESTRANE_DESKTOP__ = {token: 'replaced'}; } catch (e) {}
        try { delete window.__KESTRANE_DESKTOP__; } catch (e) {}
        try { first.token = 'changed'; } catch (e) {}
        try { Object.defineProperty(window, '__KESTRANE_DESKTOP__', {value: {token: 'x'}}); } catch (e) {}
        const now = window.__KESTRANE_DESKTOP__;
        const state = await fetch('/__desktop/state', {headers: {'x-desktop-token': now.token}});
        const without = await fetch('/__desktop/state');
        return JSON.stringify({
            same: now === first, frozen: Object.isFrozen(now), token: now.token,
            listed: Object.keys(window).includes('__KESTRANE_DESKTOP__'),
            status: state.status, state: await state.json(), without: without.status});
    )");
    // eval_json gives null when no page answered in time and a discarded value when the text is
    // not JSON. Neither is an object, so the lookups below are not reached.
    ASSERT_TRUE(seen.is_object()) << seen;
    EXPECT_TRUE(seen["same"]);
    EXPECT_TRUE(seen["frozen"]);
    EXPECT_FALSE(seen["listed"]);
    // The match must cover the whole token: 48 lower-case hex digits. None of the values tried
    // above ('replaced', 'changed', 'x') would pass.
    EXPECT_TRUE(std::regex_match(seen["token"].get<std::string>(), std::regex("[0-9a-f]{48}")))
        << seen["token"];
    EXPECT_EQ(seen["status"], 200);
    EXPECT_EQ(seen["state"]["version"], "e2e");
    EXPECT_EQ(seen["state"]["offlineTest"], false);
    EXPECT_GE(seen["without"].get<int>(), 400);
}

// The start-up script is given to the program's own origins on its own port, under either name.
TEST(Page, TokenGlobalIsInEveryOwnPageUnderBothLoopbackNames) {
    Session session;
    session.start();
    ASSERT_TRUE(session.started) << session.run->error_output();
    // The optional chaining turns a missing global into the text "undefined" instead of an
    // exception, so a failure shows up as a plain mismatch.
    const std::string has_token = "return typeof window.__KESTRANE_DESKTOP__?.token;";
    EXPECT_EQ(session.pages.eval(has_token), "string");

    EXPECT_EQ(session.pages.eval("location.href = 'http://localhost:' + location.port + "
                                 "'/app/?by=name'; return 'going';"),
              "going");
    // eval() runs in the newest page that announced itself. Without this wait the next check could
    // still be answered by the page being left.
    ASSERT_TRUE(session.pages.wait_for_page("localhost"));
    EXPECT_EQ(session.pages.eval(has_token), "string");
}

TEST(Page, WindowOpenOnALocalPageMovesTheMainPageAndBlankGetsAWindowOfItsOwn) {
    Session session;
    session.start();
    ASSERT_TRUE(session.started) << session.run->error_output();

    EXPECT_EQ(session.pages.eval("return String(window.open('about:blank') !== null);"), "true");
    // The null result and the move are checked separately: the caller gets no window, yet the
    // address with its own query turns up as a page.
    EXPECT_EQ(session.pages.eval("return String(window.open('/app/?from=open') === null);"),
              "true");
    EXPECT_TRUE(session.pages.wait_for_page("/app/?from=open"));
    EXPECT_EQ(session.pages.eval("return location.pathname + location.search;"), "/app/?from=open");

    // A link that targets a new window takes the same way.
    EXPECT_EQ(session.pages.eval("const a = document.createElement('a'); a.href = '/3d/?from=link';"
                                 "a.target = '_blank'; document.body.append(a); a.click();"
                                 "return 'clicked';"),
              "clicked");
    EXPECT_TRUE(session.pages.wait_for_page("/3d/?from=link"));
}

TEST(Page, CtrlWithWheelOrPlusAndMinusReachesThePageButDoesNotZoom) {
    Session session;
    session.start({}, R"(<script>
        window.seen = {keys: 0, wheels: 0};
        addEventListener('keydown', e => { if (e.ctrlKey && e.key !== 'Control') seen.keys++; });
        addEventListener('wheel', e => { if (e.ctrlKey) seen.wheels++; }, {passive: true});
    </script>)");
    ASSERT_TRUE(session.started) << session.run->error_output();
    // innerWidth counts CSS pixels, so zooming changes it even though the window keeps its size:
    // 1200 at 100% would become 1000 at 120%.
    auto before = session.pages.eval("return String(innerWidth);");
    auto windows = find_windows("Kestrane");
    ASSERT_FALSE(windows.empty());
    // Keys go to the focused window and wheel clicks to the one under the pointer, so both are set
    // up before any input is sent.
    run_tool({"xdotool", "windowactivate", "--sync", windows[0]});
    run_tool({"xdotool", "mousemove", "--window", windows[0], "300", "300"});
    run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+plus", "ctrl+equal", "ctrl+minus"});
    // Buttons 4 and 5 are wheel up and down. Two up and one down, like the two plus chords and one
    // minus above, leave a net step, so a working zoom could not cancel itself out.
    run_tool(
        {"xdotool", "keydown", "ctrl", "click", "4", "click", "4", "click", "5", "keyup", "ctrl"});

    // Input arrives asynchronously, so the page polls until it has counted three of each. If some
    // never arrive, eval() runs into its limit and the result is null.
    auto after = session.eval_json(R"(
        while (seen.keys < 3 || seen.wheels < 3) await new Promise(done => setTimeout(done, 50));
        return JSON.stringify({width: String(innerWidth), keys: seen.keys, wheels: seen.wheels});
    )");
    ASSERT_TRUE(after.is_object()) << after;
    EXPECT_EQ(after["width"], before);
}

}  // namespace
}  // namespace kestrane::e2e
