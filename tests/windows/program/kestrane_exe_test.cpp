// Kestrane.exe itself under Wine: its message boxes, the second start, and the page's events
// raised into the program's real handlers by the test loader lying beside it as
// WebView2Loader.dll (driven from this process over WM_COPYDATA).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../platform/ui_driver.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

// build-windows, three folders above this program (tests/windows/program).
std::filesystem::path build_dir() {
    wchar_t own[MAX_PATH];
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    return std::filesystem::path(own).parent_path().parent_path().parent_path().parent_path();
}

std::wstring read_utf8(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    const std::string bytes = read_file(path);
    std::wstring text(bytes.size(), L'\0');
    text.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                              static_cast<int>(text.size()))));
    return text;
}

// A folder with the program, optionally its package and the test loader, and the environment
// its starts get: APPDATA and the loader's record in the folder.
class Installation {
  public:
    explicit Installation(bool with_package = true, bool with_loader = true) {
        std::filesystem::create_directories(program_dir());
        std::filesystem::copy_file(build_dir() / L"Kestrane.exe", program_dir() / L"Kestrane.exe");
        if (with_package) {
            std::filesystem::copy_file(build_dir() / L"kestrane.pak",
                                       program_dir() / L"kestrane.pak");
        }
        if (with_loader) {
            std::filesystem::copy_file(
                build_dir() / L"tests" / L"windows" / L"platform" / L"WebView2Loader.dll",
                program_dir() / L"WebView2Loader.dll");
        }
        ::SetEnvironmentVariableW(L"APPDATA", (folder_.path() / L"Roaming").c_str());
        ::SetEnvironmentVariableW(L"KESTRANE_FAKE_WEBVIEW2_RECORD", record_path().c_str());
    }
    ~Installation() {
        for (HANDLE process : processes_) {
            ::TerminateProcess(process, 99);
            ::WaitForSingleObject(process, 5000);
            ::CloseHandle(process);
        }
    }

    [[nodiscard]] std::filesystem::path program_dir() const { return folder_.path() / L"app"; }
    [[nodiscard]] std::filesystem::path record_path() const {
        return folder_.path() / L"record.txt";
    }
    [[nodiscard]] std::filesystem::path data_dir() const {
        return folder_.path() / L"Roaming" / L"Kestrane";
    }
    [[nodiscard]] const TempDir& folder() const { return folder_; }
    [[nodiscard]] std::wstring record() const { return read_utf8(record_path()); }

    // Starts Kestrane.exe with the arguments (already quoted); its process id.
    DWORD start(const std::wstring& arguments) {
        std::wstring line =
            L"\"" + (program_dir() / L"Kestrane.exe").wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder_.path().c_str(), &startup, &process)) {
            return 0;
        }
        ::CloseHandle(process.hThread);
        processes_.push_back(process.hProcess);
        return process.dwProcessId;
    }
    // The exit code of the last start, once it ended within the limit.
    std::optional<DWORD> exit_code(std::chrono::milliseconds limit = 30s) {
        HANDLE process = processes_.back();
        if (::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        ::GetExitCodeProcess(process, &code);
        return code;
    }
    HANDLE process(std::size_t index) const { return processes_.at(index); }

  private:
    TempDir folder_;
    std::vector<HANDLE> processes_;
};

// The box of the process, its text, answered with OK.
std::wstring answer_box(DWORD process) {
    HWND box = wait_for_dialog(L"Kestrane", 30s, process);
    if (box == nullptr) return L"(no box)";
    const std::wstring text = static_texts(box);
    press(box, IDOK);
    return text;
}

TEST(KestraneExe, VersionAndHelpAppearInAMessageBox) {
    Installation installed(false, false);
    const DWORD version = installed.start(L"--version");
    ASSERT_NE(version, 0u);
    EXPECT_NE(answer_box(version).find(L"kestrane 0."), std::wstring::npos);
    EXPECT_EQ(installed.exit_code(), 0u);
    const DWORD help = installed.start(L"--help");
    EXPECT_NE(answer_box(help).find(L"--offline-test"), std::wstring::npos);
    EXPECT_EQ(installed.exit_code(), 0u);
}

TEST(KestraneExe, MissingPackageGetsItsMessageAndCodeTwo) {
    Installation installed(false, false);
    const DWORD started = installed.start(L"");
    ASSERT_NE(started, 0u);
    const std::wstring text = answer_box(started);
    EXPECT_NE(text.find(L"Kestrane cannot start: its package (kestrane.pak) must be in the same "
                        L"folder as Kestrane.exe."),
              std::wstring::npos)
        << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(L"(os error 2)"), std::wstring::npos);
    EXPECT_EQ(installed.exit_code(), 2u);
}

TEST(KestraneExe, MissingRuntimeEndsWithItsMessage) {
    Installation installed(true, false);
    // No loader beside it and no runtime in Wine's registry.
    const DWORD started = installed.start(L"");
    ASSERT_NE(started, 0u);
    EXPECT_NE(answer_box(started).find(L"WebView2 Runtime"), std::wstring::npos);
    const auto code = installed.exit_code();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0u);
}

// Raises an event in the running program's page: the outcome the test loader reports.
int raise(const std::wstring& kind, const std::wstring& argument) {
    HWND target = ::FindWindowExW(HWND_MESSAGE, nullptr, L"FakeWebView2Thread", nullptr);
    if (target == nullptr) return -2;
    const std::wstring command = kind + L"\t" + argument;
    COPYDATASTRUCT data{0, static_cast<DWORD>(command.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(command.data())};
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK,
                               60000, &result)) {
        return -3;
    }
    return static_cast<int>(result);
}

// How long the running instance takes to answer its ping, over a plain socket; nothing when it
// did not answer as the program.
std::optional<std::chrono::milliseconds> ping_time(std::uint16_t port) {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    SOCKET connection = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET /__desktop/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nConnection: close\r\n\r\n";
        ::send(connection, request.data(), static_cast<int>(request.size()), 0);
        char buffer[1024];
        int got = 0;
        while ((got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
    }
    ::closesocket(connection);
    ::WSACleanup();
    if (!answer.ends_with("kestrane")) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

std::wstring last_recorded(const std::wstring& record, const std::wstring& name) {
    std::wstring last;
    std::size_t at = 0;
    while ((at = record.find(L"\n" + name + L"=", at)) != std::wstring::npos) {
        const std::size_t start = at + name.size() + 2;
        last = record.substr(start, record.find(L'\n', start) - start);
        at = start;
    }
    return last;
}

TEST(KestraneExe, PageEventsReachTheShellsHandlersAndASecondStartHandsOver) {
    Installation installed;
    const DWORD first = installed.start(L"--offline-test");
    ASSERT_NE(first, 0u);
    wait_until([&] { return installed.record().find(L"\nnavigate=") != std::wstring::npos; }, 60s);
    const std::wstring record = L"\n" + installed.record();
    const std::wstring start_url = last_recorded(record, L"navigate");
    ASSERT_TRUE(start_url.starts_with(L"http://127.0.0.1:")) << start_url.size();
    ASSERT_TRUE(start_url.ends_with(L"/desktop/"));
    const std::wstring origin =
        start_url.substr(0, start_url.size() - std::wstring(L"/desktop/").size());
    EXPECT_EQ(last_recorded(record, L"user_data_folder"),
              (installed.data_dir() / L"webview").wstring());
    EXPECT_TRUE(last_recorded(record, L"arguments").ends_with(L" --proxy-server=" + origin));
    EXPECT_NE(last_recorded(record, L"script").find(L"__KESTRANE_DESKTOP__"), std::wstring::npos);

    // The table of the page's events: what the shell decides for each.
    struct Case {
        const wchar_t* kind;
        std::wstring argument;
        int outcome;  // navigation: 1 cancelled; new window: 1 handled (no window)
    };
    const std::vector<Case> cases = {
        {L"navigation", origin + L"/desktop/", 0},
        {L"navigation", L"https://example.invalid/pricing", 1},
        {L"navigation", L"mailto:someone@example.invalid", 1},
        {L"navigation", L"file:///C:/a.dxf", 1},
        {L"frame", L"https://example.invalid/frame", 1},
        {L"new_window", origin + L"/desktop/?from=new-window", 1},
        {L"new_window", L"https://example.invalid/new", 1},
        {L"new_window", L"about:blank", 0},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(raise(item.kind, item.argument), item.outcome)
            << std::wstring(item.kind).size() << " "
            << std::string(item.argument.begin(), item.argument.end());
    }
    // The local page asked for in a new window is loaded in the main page instead.
    const std::wstring local_page = origin + L"/desktop/?from=new-window";
    wait_until(
        [&] { return last_recorded(L"\n" + installed.record(), L"navigate") == local_page; });
    EXPECT_EQ(last_recorded(L"\n" + installed.record(), L"navigate"), local_page);
    // Outside links in the offline test are recorded, not opened.
    const std::wstring attempts = read_utf8(installed.data_dir() / L"net-attempts.log");
    EXPECT_NE(attempts.find(L"https://example.invalid/pricing"), std::wstring::npos);
    EXPECT_NE(attempts.find(L"mailto:someone@example.invalid"), std::wstring::npos);
    EXPECT_NE(attempts.find(L"https://example.invalid/new"), std::wstring::npos);

    // Downloads: Save As chosen sets the path and hides the bar; cancelled cancels.
    for (const bool save : {true, false}) {
        const auto proposed = installed.folder().path() / L"Downloads" / L"drawing.dxf";
        std::filesystem::create_directories(proposed.parent_path());
        std::thread user([&] {
            HWND dialog = wait_for_dialog(L"Save As", 30s, first);
            if (dialog == nullptr) return;
            if (save) {
                HWND name = find_child(dialog, L"Edit");
                ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"kept"));
                press(dialog, IDOK);
            } else {
                press(dialog, IDCANCEL);
            }
        });
        const int outcome = raise(L"download", L"\\\\?\\" + proposed.wstring());
        user.join();
        if (save) {
            EXPECT_EQ(outcome, 2) << "handled, not cancelled";
            EXPECT_EQ(last_recorded(L"\n" + installed.record(), L"download_result"),
                      (proposed.parent_path() / L"kept.dxf").wstring());
        } else {
            EXPECT_EQ(outcome, 1) << "cancelled";
        }
    }

    // A second start with a drawing: it hands the file over, brings the window forward and ends.
    const auto drawing = installed.folder().write("plan.dxf", "0\nEOF\n");
    HWND window = ::FindWindowW(nullptr, L"Kestrane");
    ASSERT_NE(window, nullptr);
    ::ShowWindowAsync(window, SW_MINIMIZE);
    wait_until([&] { return ::IsIconic(window) != FALSE; });
    // A second start only knows the running one by an answer within 300 ms; a machine busy with
    // other tests is first given time until the running instance answers that fast.
    const auto port = static_cast<std::uint16_t>(
        std::stoi(std::string(origin.begin() + origin.rfind(L':') + 1, origin.end())));
    wait_until([&] {
        const auto took = ping_time(port);
        return took && *took < 100ms;
    });
    const DWORD second = installed.start(L"\"" + drawing.wstring() + L"\"");
    ASSERT_NE(second, 0u);
    EXPECT_EQ(installed.exit_code(), 0u);
    wait_until([&] {
        return last_recorded(L"\n" + installed.record(), L"navigate") ==
               origin + L"/app/?open=desktop";
    });
    EXPECT_EQ(last_recorded(L"\n" + installed.record(), L"navigate"),
              origin + L"/app/?open=desktop");
    EXPECT_FALSE(::IsIconic(window)) << "brought forward";

    // Closing the window ends the program with 0.
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 99;
    ASSERT_EQ(::WaitForSingleObject(installed.process(0), 30000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(installed.process(0), &code);
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace kestrane::test
