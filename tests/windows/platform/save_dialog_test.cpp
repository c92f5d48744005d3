// The Save As dialog, driven from a thread as a user would drive it.
#include <windows.h>

#include <commdlg.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/save_dialog.hpp"
#include "platform/window.hpp"
#include "support/temp_dir.hpp"
#include "ui_driver.hpp"

namespace kestrane::platform {
namespace {

// The dialog's file name box, under whichever identifier this system's dialog gives it.
HWND name_box(HWND dialog) {
    // The first visible control wins, edt1 before cmb13. When that control is a combo box, the
    // text belongs to the edit inside it, so the inner edit is returned when there is one.
    for (int id : {edt1, cmb13}) {
        HWND box = ::GetDlgItem(dialog, id);
        if (box == nullptr || !::IsWindowVisible(box)) continue;
        if (HWND inner = test::find_child(box, L"Edit")) return inner;
        return box;
    }
    return test::find_child(dialog, L"Edit");
}

// The user thread fills this before it answers the dialog. The test reads it only after
// run_with_user has joined that thread, so no lock is needed. It stays empty when no dialog
// appears.
struct Seen {
    std::wstring name;
    std::wstring folder;
    std::wstring filter;
};

// Runs the dialog on this thread while the user thread looks at it and answers.
std::optional<std::filesystem::path> run_with_user(const SaveDialogRequest& request, Seen& seen,
                                                   const std::function<void(HWND)>& answer) {
    auto loop = EventLoop::create();
    auto window = MainWindow::create({.title = "Kestrane", .width = 800, .height = 600}, [] {});
    if (!loop || !window) return std::nullopt;
    // The thread must start before run_save_dialog, which keeps this thread busy until the dialog
    // is answered. Everything is read before answer runs, because the answer may change the name
    // or close the dialog.
    std::thread user([&] {
        HWND dialog = test::wait_for_dialog(L"Save As");
        if (dialog == nullptr) return;
        seen.name = test::window_text(name_box(dialog));
        // The message below carries a plain pointer to this buffer, which works because the dialog
        // is in the same process.
        wchar_t folder[MAX_PATH] = {};
        ::SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
        seen.folder = folder;
        seen.filter = test::window_text(::GetDlgItem(dialog, cmb1));
        answer(dialog);
    });
    auto chosen = run_save_dialog(*window, request);
    user.join();
    ::DestroyWindow(::FindWindowW(L"KestraneWindow", nullptr));
    return chosen;
}

SaveDialogRequest drawing_request(const std::filesystem::path& folder) {
    return {.initial_folder = folder,
            .suggested_name = "drawing.dxf",
            .filters = {{"*.dxf", "*.dxf"}, {"*.*", "*.*"}},
            .default_extension = "dxf"};
}

TEST(SaveDialog, ShowsTheSuggestionAndAppendsTheExtensionToATypedName) {
    test::TempDir folder;
    Seen seen;
    // The typed plan replaces the whole suggestion. It has no extension, so default_extension
    // turns it into plan.dxf.
    auto chosen = run_with_user(drawing_request(folder.path()), seen, [](HWND dialog) {
        ::SetWindowTextW(name_box(dialog), L"plan");
        test::press(dialog, IDOK);
    });
    EXPECT_EQ(seen.name, L"drawing.dxf");
    EXPECT_EQ(std::filesystem::path(seen.folder), folder.path());
    EXPECT_EQ(seen.filter, L"*.dxf") << "the file's own type first";
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder.path() / L"plan.dxf");
    EXPECT_FALSE(std::filesystem::exists(*chosen)) << "the dialog writes nothing";
}

TEST(SaveDialog, CancelGivesNothing) {
    test::TempDir folder;
    Seen seen;
    auto chosen = run_with_user(drawing_request(folder.path()), seen,
                                [](HWND dialog) { test::press(dialog, IDCANCEL); });
    EXPECT_EQ(chosen, std::nullopt);
}

TEST(SaveDialog, AsksBeforeReplacingAFile) {
    test::TempDir folder;
    // The suggested name now exists in the initial folder, so accepting it unchanged is what
    // raises the question.
    folder.write("drawing.dxf", "old");
    Seen seen;
    bool asked = false;
    auto chosen = run_with_user(drawing_request(folder.path()), seen, [&](HWND dialog) {
        test::press(dialog, IDOK);
        // The question is a box of its own with Yes and No.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // press only posts the click, so the question may not be up yet; the loop looks again
        // every 50 ms for at most 20 seconds.
        while (std::chrono::steady_clock::now() < end) {
            HWND question =
                ::GetLastActivePopup(::GetParent(dialog) ? ::GetParent(dialog) : dialog);
            for (HWND candidate : {question, ::GetForegroundWindow()}) {
                // A Yes button tells the question from other windows, and the dialog itself is
                // ruled out.
                if (candidate != nullptr && candidate != dialog && ::GetDlgItem(candidate, IDYES)) {
                    asked = true;
                    test::press(candidate, IDYES);
                    return;
                }
            }
            ::Sleep(50);
        }
    });
    // The path alone would not show that the question was asked, as replacing without asking gives
    // the same one.
    EXPECT_TRUE(asked);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder.path() / L"drawing.dxf");
}

}  // namespace
}  // namespace kestrane::platform
