// Without WebView2Loader.dll beside the program: the program's own loader finds the runtime
// through the registry, or start-up fails with its message box when there is none. This program
// lives in a folder of its own so that no loader lies beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../platform/fake_webview2_access.hpp"
#include "../platform/ui_driver.hpp"
#include "platform/window.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::platform {
namespace {

constexpr const wchar_t* clients_key =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* client_state_key =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

void set_value(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened,
                                nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
}

std::filesystem::path test_loader() {
    wchar_t own[MAX_PATH];
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    return std::filesystem::path(own).parent_path().parent_path() / L"platform" /
           L"WebView2Loader.dll";
}

// create_page with the message box it shows on failure answered by a user thread.
struct Attempt {
    std::expected<void, std::string> result;
    std::wstring box;  // empty: no box appeared
};

Attempt try_page(const std::filesystem::path& data) {
    auto loop = EventLoop::create();
    auto window = MainWindow::create({.title = "Kestrane", .width = 800, .height = 600}, [] {});
    Attempt attempt{std::unexpected("no window"), {}};
    if (!loop || !window) return attempt;
    std::atomic<bool> finished{false};
    std::thread user([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!finished && std::chrono::steady_clock::now() < end) {
            if (HWND box = test::wait_for_dialog(L"Kestrane", std::chrono::milliseconds(200))) {
                attempt.box = test::static_texts(box);
                test::press(box, IDOK);
                return;
            }
        }
    });
    PageOptions options;
    options.data_folder = data;
    attempt.result = window->create_page(std::move(options));
    finished = true;
    user.join();
    ::DestroyWindow(::FindWindowW(L"KestraneWindow", nullptr));
    return attempt;
}

TEST(OwnLoader, NoRuntimeThenTheInstalledRuntimeThroughTheRegistry) {
    test::TempDir folder;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");

    // Nothing installed: the failure names the missing runtime, and one box tells the user.
    EXPECT_EQ(installed_webview2_version(), std::nullopt);
    const Attempt missing = try_page(folder.path() / L"webview");
    ASSERT_FALSE(missing.result);
    EXPECT_NE(missing.result.error().find("WebView2 Runtime is not installed"), std::string::npos);
    EXPECT_NE(missing.box.find(L"WebView2 Runtime"), std::wstring::npos) << missing.box.size();
    EXPECT_NE(missing.box.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
              std::wstring::npos);

    // A version without a usable folder is no runtime either; "0.0.0.0" is no version.
    set_value(clients_key, L"pv", L"0.0.0.0");
    EXPECT_EQ(installed_webview2_version(), std::nullopt);

    // The runtime installed for this user: its version under Clients, its folder under
    // ClientState, its library at EBWebView\x64 inside.
    const auto runtime = folder.path() / L"EdgeWebView" / L"Application" / L"120.0.2210.91";
    std::filesystem::create_directories(runtime / L"EBWebView" / L"x64");
    std::filesystem::copy_file(test_loader(),
                               runtime / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
    set_value(clients_key, L"pv", L"120.0.2210.91");
    set_value(client_state_key, L"EBWebView", runtime.wstring());
    EXPECT_EQ(installed_webview2_version(), std::wstring(L"120.0.2210.91"));
    EXPECT_EQ(installed_webview2_client(),
              runtime / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");

    const Attempt found = try_page(folder.path() / L"webview");
    EXPECT_TRUE(found.result) << found.result.error();
    EXPECT_TRUE(found.box.empty());
    const test::FakeWebView2 fake(L"EmbeddedBrowserWebView.dll");
    ASSERT_TRUE(fake.loaded());
    const std::wstring record = fake.record();
    EXPECT_EQ(test::recorded(record, L"loader"), L"runtime\n");
    EXPECT_EQ(test::recorded(record, L"runtime_call"), L"1,0\n");
    EXPECT_EQ(test::recorded(record, L"user_data_folder"),
              (folder.path() / L"webview").wstring() + L"\n");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
}

TEST(OwnLoader, EnvironmentThatFailsEndsWithTheMessage) {
    test::TempDir folder;
    const auto runtime = folder.path() / L"runtime";
    std::filesystem::create_directories(runtime / L"EBWebView" / L"x64");
    std::filesystem::copy_file(test_loader(),
                               runtime / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
    set_value(clients_key, L"pv", L"120.0.2210.91");
    set_value(client_state_key, L"EBWebView", runtime.wstring());
    for (const wchar_t* how : {L"environment", L"call"}) {
        ::SetEnvironmentVariableW(L"KESTRANE_FAKE_WEBVIEW2_FAIL", how);
        const Attempt failed = try_page(folder.path() / L"webview");
        EXPECT_FALSE(failed.result) << std::wstring(how).size();
        EXPECT_NE(failed.box.find(L"WebView2 Runtime"), std::wstring::npos);
    }
    ::SetEnvironmentVariableW(L"KESTRANE_FAKE_WEBVIEW2_FAIL", nullptr);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
}

}  // namespace
}  // namespace kestrane::platform
