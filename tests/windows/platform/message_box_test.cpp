// The start-up message box as the user sees it.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/message_box.hpp"
#include "ui_driver.hpp"

namespace kestrane::platform {
namespace {

TEST(StartupMessage, BoxIsTitledKestraneWithTheWholeTextAndOneButton) {
    // show_fatal_message blocks until the box is answered, so a second thread plays the user. Both
    // variables are read only after join. They start with values that fail the checks, so a box
    // that is never found cannot pass.
    std::wstring seen;
    bool has_cancel = true;
    std::thread user([&] {
        HWND box = test::wait_for_dialog(L"Kestrane");
        if (box == nullptr) return;
        seen = test::static_texts(box);
        has_cancel = ::GetDlgItem(box, IDCANCEL) != nullptr &&
                     ::IsWindowVisible(::GetDlgItem(box, IDCANCEL));
        test::press(box, IDOK);
    });
    show_fatal_message("Kestrane cannot start: café 图纸.\n\nsecond part");
    user.join();
    EXPECT_NE(seen.find(L"Kestrane cannot start: café 图纸."), std::wstring::npos);
    EXPECT_NE(seen.find(L"second part"), std::wstring::npos);
    EXPECT_FALSE(has_cancel);
}

}  // namespace
}  // namespace kestrane::platform
