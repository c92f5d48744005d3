// Outside links: the command line rundll32 gets, what the started program inherits, and a link
// handed to the system's handler for its scheme.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/outside.hpp"
#include "platform/windows/detached_process.hpp"
#include "support/temp_dir.hpp"
#include "ui_driver.hpp"

namespace kestrane::platform {
namespace {

// Built from the test program's own path, not the current directory, so the probe has to lie in
// the same folder as the test.
std::filesystem::path beside_test(const wchar_t* name) {
    wchar_t own[MAX_PATH];
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    return std::filesystem::path(own).parent_path() / name;
}

std::wstring read_wide(const std::filesystem::path& path) {
    const std::string bytes = test::read_file(path);
    // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough: three bytes of a
    // Chinese character become one unit. An empty file gives 0 and so an empty text.
    std::wstring text(bytes.size(), L'\0');
    text.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                              static_cast<int>(text.size()))));
    return text;
}

TEST(OutsideLinks, QuotedArgumentsSplitBackUnchanged) {
    // Each argument is a way to go wrong: blanks and tabs split it, an empty one vanishes without
    // quotes, and a backslash at the end would escape the closing quote unless it is doubled.
    const std::vector<std::wstring> arguments = {
        L"https://example.invalid/a?b=c&d=e",
        L"https://example.invalid/a b",
        L"",
        L"mailto:someone@example.invalid?subject=a \"quoted\" word",
        L"C:\\folder with blank\\",
        L"back\\\\slashes\\\"quote",
        L"tab\there",
    };
    for (const std::wstring& argument : arguments) {
        // The argument goes last because CommandLineToArgvW reads the program name by other rules.
        // Exactly three parts then show that it was neither split nor lost.
        const std::wstring line =
            L"rundll32.exe url.dll,FileProtocolHandler " + quote_argument(argument);
        int count = 0;
        wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_EQ(count, 3) << std::string(line.begin(), line.end());
        EXPECT_EQ(std::wstring(split[2]), argument);
        ::LocalFree(split);
    }
    EXPECT_EQ(quote_argument(L"https://example.invalid/plain"), L"https://example.invalid/plain")
        << "no quotes where nothing needs them";
}

TEST(OutsideLinks, ChildInheritsNoHandleOfOurs) {
    test::TempDir folder;
    // An inheritable, signalled event: a child that inherited handles would find it.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    // Manual-reset and signalled from the start, so a wait on it does not change its state. It
    // stays open until both children have answered.
    HANDLE event = ::CreateEventW(&inheritable, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    wchar_t value[32];
    // An inherited handle has the same value in the child, so its number, passed as hexadecimal
    // text, is enough for the probe to look for it.
    std::swprintf(value, 32, L"%llx",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(event)));
    // A file can exist before its text has been written, so the wait also asks for a size above 0.
    auto written = [](const std::filesystem::path& out) {
        test::wait_until(
            [&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; });
        return read_wide(out);
    };

    // The probe finds the handle in a child started the careless way.
    const auto careless = folder.path() / L"careless.txt";
    // CreateProcessW may write into its command line, so this has to be a string of our own and
    // not a literal. The TRUE in the call is what lets the child inherit; this run shows that the
    // probe can answer something other than none.
    std::wstring line =
        L"probe_child.exe handle " + std::wstring(value) + L" " + careless.wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(beside_test(L"probe_child.exe").c_str(), line.data(), nullptr,
                                 nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(written(careless), L"inherited");

    const auto out = folder.path() / L"handle.txt";
    // The same probe and the same handle value, now through start_detached: a different answer can
    // only come from how the child was started.
    ASSERT_TRUE(start_detached(beside_test(L"probe_child.exe"),
                               {L"probe_child.exe", L"handle", value, out.wstring()}));
    EXPECT_EQ(written(out), L"none");
    ::CloseHandle(event);
}

TEST(OutsideLinks, LinkReachesTheHandlerOfItsScheme) {
    test::TempDir folder;
    const auto out = folder.path() / L"link.txt";
    // A scheme of the test's own, registered for this user as an installer registers one.
    const std::wstring command = L"\"" + beside_test(L"probe_child.exe").wstring() +
                                 L"\" record \"" + out.wstring() + L"\" \"%1\"";
    // Wine reads the classes of HKCR from the machine's part only; Windows merges the user's in.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        // Writing to the machine's part needs administrator rights. A root that refuses is
        // skipped, and on Windows the user's part alone is enough.
        if (::RegCreateKeyExW(root, L"Software\\Classes\\kestrane-test\\shell\\open\\command", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            continue;
        }
        ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
        // Creating the command key above made its parents too, so this opens the scheme's own key.
        // The URL Protocol value marks it as a link scheme by being there; its text is empty.
        HKEY scheme = nullptr;
        ::RegCreateKeyExW(root, L"Software\\Classes\\kestrane-test", 0, nullptr, 0, KEY_WRITE,
                          nullptr, &scheme, nullptr);
        ::RegSetValueExW(scheme, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                         sizeof(wchar_t));
        ::RegCloseKey(scheme);
    }

    // The link has to arrive as it was given: %20 not decoded, and & not taken as the end of a
    // command, as a command shell would take it.
    open_url_outside("kestrane-test://open/plan%20a.dxf?x=1&y=2");
    test::wait_until(
        [&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; },
        std::chrono::seconds(30));
    EXPECT_EQ(read_wide(out), L"kestrane-test://open/plan%20a.dxf?x=1&y=2\n");
    // The checks above are EXPECTs, so this clean-up is reached after a failed one too. A root
    // that was skipped has nothing to delete, and the result is not looked at.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        ::RegDeleteTreeW(root, L"Software\\Classes\\kestrane-test");
    }
}

}  // namespace
}  // namespace kestrane::platform
