// The WebView2 host against the test loader beside this program (WebView2Loader.dll): what it
// asks of WebView2, and what it answers on each event.
#include <windows.h>

#include <gtest/gtest.h>

#include "fake_webview2_access.hpp"
#include "platform/window.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::platform {
namespace {

// The recorded arguments must equal this text followed by a space and the proxy switch, so the
// order and spacing of the switches count. Adjacent literals join with nothing between them, which
// is why all but the last end in a space.
constexpr const wchar_t* fixed_arguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    L"--disable-background-networking --disable-component-update --disable-domain-reliability "
    L"--no-pings";

// What the page's handlers were asked, in the order of the calls. Each handler appends before it
// answers, so refused requests are listed too.
struct Asked {
    std::vector<std::pair<std::string, NavigationTarget>> navigations;
    std::vector<std::string> new_windows;
    std::vector<std::filesystem::path> downloads;
};

TEST(PageHost, AsksWebView2ForWhatThePageNeedsAndAnswersItsEvents) {
    // The three literals hold 63, 88 and 10 characters, together 161. A space lost between two
    // switches, or a changed switch of another length, stops the test here.
    ASSERT_EQ(std::wcslen(fixed_arguments), 161u);
    test::TempDir folder;
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    auto window = MainWindow::create(
        {.title = "Kestrane", .width = 1400, .height = 900, .min_width = 640, .min_height = 480},
        [] {});
    ASSERT_TRUE(window) << window.error();

    // The handlers capture this by reference, so it must live until the last event has been
    // raised.
    Asked asked;
    PageOptions options;
    options.data_folder = folder.path() / L"webview";
    options.proxy_url = "http://127.0.0.1:47615";
    options.startup_script = "window.token='t';";
    // True lets the navigation go on and false cancels it. The slash after the port belongs to the
    // prefix: without it, further digits after 47615 would match as well.
    options.handlers.navigation_starting = [&](const std::string& url, NavigationTarget target) {
        asked.navigations.emplace_back(url, target);
        return url.starts_with("http://127.0.0.1:47615/");
    };
    options.handlers.new_window_requested = [&](const std::string& url) {
        asked.new_windows.push_back(url);
        return url.starts_with("about:") ? NewWindowAnswer::open_own_window : NewWindowAnswer::deny;
    };
    // A path accepts the download and becomes its target; no value cancels it. Only the file name
    // is compared, so the answer does not depend on the proposed folder.
    options.handlers.download_starting =
        [&](const std::filesystem::path& proposed) -> std::optional<std::filesystem::path> {
        asked.downloads.push_back(proposed);
        if (proposed.filename() == L"keep.dxf") return folder.path() / L"chosen.dxf";
        return std::nullopt;
    };
    auto page = window->create_page(std::move(options));
    ASSERT_TRUE(page) << page.error();
    window->navigate("http://127.0.0.1:47615/desktop/");

    const test::FakeWebView2 fake(L"WebView2Loader.dll");
    ASSERT_TRUE(fake.loaded());
    ASSERT_TRUE(fake.ready());
    // A copy of the record as it stands now. Events raised later do not appear in it, so the
    // download check further down calls fake.record() again.
    const std::wstring record = fake.record();
    EXPECT_EQ(test::recorded(record, L"loader"), L"sdk\n");
    EXPECT_EQ(test::recorded(record, L"user_data_folder"),
              (folder.path() / L"webview").wstring() + L"\n");
    EXPECT_EQ(test::recorded(record, L"arguments"),
              std::wstring(fixed_arguments) + L" --proxy-server=http://127.0.0.1:47615\n");
    EXPECT_EQ(test::recorded(record, L"parent"), L"Kestrane\n");
    EXPECT_EQ(test::recorded(record, L"setting.status_bar"), L"0\n");
    EXPECT_EQ(test::recorded(record, L"setting.zoom"), L"0\n");
    EXPECT_EQ(test::recorded(record, L"setting.dev_tools"), L"0\n");
    EXPECT_EQ(test::recorded(record, L"setting.script"), L"1\n");
    EXPECT_EQ(test::recorded(record, L"script"), L"window.token='t';\n");
    EXPECT_EQ(test::recorded(record, L"visible"), L"1\n");
    EXPECT_EQ(test::recorded(record, L"navigate"), L"http://127.0.0.1:47615/desktop/\n");
    // The script is in place before the first navigation.
    EXPECT_LT(record.find(L"script="), record.find(L"navigate="));
    RECT client{};
    ::GetClientRect(::FindWindowW(L"KestraneWindow", L"Kestrane"), &client);
    // GetClientRect gives left and top as 0, so an area of 1400 by 900 becomes 1400x900. Only the
    // end of the recorded bounds is compared, so what stands before the size does not matter.
    const std::wstring size = std::to_wstring(client.right - client.left) + L"x" +
                              std::to_wstring(client.bottom - client.top);
    EXPECT_TRUE(test::recorded(record, L"bounds").ends_with(size + L"\n"))
        << "the page fills the window";

    // Each event reaches its handler, and the handler's answer becomes the event's.
    EXPECT_EQ(fake.navigation_starting(L"http://127.0.0.1:47615/app/", false), 0);
    EXPECT_EQ(fake.navigation_starting(L"https://example.invalid/", false), 1);
    EXPECT_EQ(fake.navigation_starting(L"https://example.invalid/frame", true), 1);
    // The indexes below need all three entries: two top-level navigations and one from a frame,
    // which comes last.
    ASSERT_EQ(asked.navigations.size(), 3u);
    EXPECT_EQ(asked.navigations[2].second, NavigationTarget::frame);
    EXPECT_EQ(asked.navigations[0].second, NavigationTarget::top_level);

    EXPECT_EQ(fake.new_window_requested(L"https://example.invalid/"), 1) << "denied: handled";
    EXPECT_EQ(fake.new_window_requested(L"about:blank"), 0) << "its own window: untouched";

    const auto kept = fake.download_starting(L"\\\\?\\C:\\Users\\u\\Downloads\\keep.dxf");
    EXPECT_EQ(asked.downloads.back(), std::filesystem::path(L"C:\\Users\\u\\Downloads\\keep.dxf"))
        << "the long-path prefix is taken off";
    EXPECT_TRUE(kept.handled);
    EXPECT_FALSE(kept.cancelled);
    EXPECT_EQ(kept.result, (folder.path() / L"chosen.dxf").wstring());
    EXPECT_EQ(test::recorded(fake.record(), L"download_deferred"), L"1\n")
        << "the question is asked after the event's handler has returned";
    // The handler gives no path for drop.dxf, so the flags are the reverse of those for keep.dxf.
    const auto refused = fake.download_starting(L"C:\\Users\\u\\Downloads\\drop.dxf");
    EXPECT_TRUE(refused.cancelled);
    EXPECT_FALSE(refused.handled);

    ::DestroyWindow(::FindWindowW(L"KestraneWindow", L"Kestrane"));
}

}  // namespace
}  // namespace kestrane::platform
