// The program's window: its class, title, icon, size rules, the commands posted to it, and a
// second start bringing it forward.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/outside.hpp"
#include "platform/window.hpp"
#include "ui_driver.hpp"

namespace kestrane::platform {
namespace {

const WindowAttributes attributes{
    .title = "Kestrane", .width = 1400, .height = 900, .min_width = 640, .min_height = 480};

TEST(Window, HasItsClassTitleIconAndStartsMaximized) {
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    auto window = MainWindow::create(attributes, [] {});
    ASSERT_TRUE(window) << window.error();

    HWND found = ::FindWindowW(L"KestraneWindow", L"Kestrane");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(::IsWindowVisible(found));
    EXPECT_TRUE(::IsZoomed(found));
    EXPECT_NE(::GetClassLongPtrW(found, GCLP_HICON), 0) << "icon 1 of the program, big";
    EXPECT_NE(::GetClassLongPtrW(found, GCLP_HICONSM), 0) << "and small";
    EXPECT_EQ(::GetMenu(found), nullptr);
    const LONG_PTR style = ::GetWindowLongPtrW(found, GWL_STYLE);
    // The constant is several bits, so the masked value is compared with the whole of it; a test
    // for non-zero would pass with one bit.
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);

    MINMAXINFO info{};
    ::SendMessageW(found, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The minimum is a client size at 96 DPI. At 144 DPI 640 by 480 becomes 960 by 720, and the
    // frame is added to that, because ptMinTrackSize measures the whole window.
    RECT least{0, 0, MulDiv(640, ::GetDpiForWindow(found), 96),
               MulDiv(480, ::GetDpiForWindow(found), 96)};
    ::AdjustWindowRectExForDpi(&least, WS_OVERLAPPEDWINDOW, FALSE, 0, ::GetDpiForWindow(found));
    EXPECT_EQ(info.ptMinTrackSize.x, least.right - least.left);
    EXPECT_EQ(info.ptMinTrackSize.y, least.bottom - least.top);
    ::DestroyWindow(found);
}

TEST(Window, CommandsFromOtherThreadsArriveOnTheMainThreadInOrder) {
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    // The close callback ends the loop, and its 0 is what run returns below.
    auto window = MainWindow::create(attributes, [&loop] { loop->quit(0); });
    ASSERT_TRUE(window) << window.error();
    CommandProxy proxy = loop->proxy();
    // One before the loop runs: it waits in the queue.
    ASSERT_TRUE(proxy.post({.url = "http://127.0.0.1:1/first"}));

    const DWORD main_thread = ::GetCurrentThreadId();
    // Needs no lock as long as the commands are handled on the thread that called run, which
    // all_on_main checks.
    std::vector<std::string> seen;
    bool all_on_main = true;
    // The worker has its own copy of the proxy. It posts close last, so an ordered queue delivers
    // its 50 commands before the loop is told to end.
    std::thread worker([proxy] {
        for (int i = 0; i < 50; ++i) proxy.post({.url = "http://127.0.0.1:1/" + std::to_string(i)});
        proxy.post({.url = "close"});
    });
    HWND found = ::FindWindowW(L"KestraneWindow", L"Kestrane");
    const int code = loop->run([&](const ShellCommand& command) {
        all_on_main = all_on_main && ::GetCurrentThreadId() == main_thread;
        if (command.url == "close") {
            ::PostMessageW(found, WM_CLOSE, 0, 0);  // as the close button does
            return;
        }
        seen.push_back(command.url);
    });
    worker.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(all_on_main);
    // One posted before the loop and 50 from the worker; the handler returns on close before
    // storing it.
    ASSERT_EQ(seen.size(), 51u);
    EXPECT_EQ(seen[0], "http://127.0.0.1:1/first");
    // The early command holds index 0, so command i of the worker is at i + 1: number 49 is at 50.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i + 1], "http://127.0.0.1:1/" + std::to_string(i));
    EXPECT_TRUE(::IsWindow(found)) << "closing ends the loop, not the window";
    EXPECT_FALSE(proxy.post({.url = "late"})) << "after the loop nothing is posted";
    ::DestroyWindow(found);
}

TEST(Window, SecondStartBringsTheWindowForwardRestored) {
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    auto window = MainWindow::create(attributes, [] {});
    ASSERT_TRUE(window) << window.error();
    HWND found = ::FindWindowW(L"KestraneWindow", L"Kestrane");
    ASSERT_TRUE(::IsZoomed(found));

    // The second start runs in another process; the calls are the same from another thread.
    auto second_start = [] {
        bool brought = false;
        // Only done is read while the other thread still runs, so only it is atomic; brought is
        // read after the join.
        std::atomic<bool> done{false};
        std::thread second([&] {
            brought = bring_window_forward("Kestrane");
            done = true;
        });
        // The window belongs to this thread, so messages sent to it from the other one are handled
        // only while this thread pumps. A bare join could leave both waiting.
        test::pump_until([&] { return done.load(); });
        second.join();
        return brought;
    };
    EXPECT_TRUE(second_start());
    EXPECT_FALSE(::IsZoomed(found)) << "a maximized window comes back in its restored size";
    ::ShowWindow(found, SW_MINIMIZE);
    // Guards the next check, which would mean nothing if the window had not been minimized first.
    ASSERT_TRUE(::IsIconic(found));
    EXPECT_TRUE(second_start());
    EXPECT_FALSE(::IsIconic(found)) << "a minimized one comes back";
    EXPECT_FALSE(bring_window_forward("Kestrane (no such window)"));
    ::DestroyWindow(found);
}

}  // namespace
}  // namespace kestrane::platform
