#pragma once
// Driving the program's dialogs from a test thread, as a user would: find the dialog, read it,
// type a name, press a button.
#include <windows.h>

#include <chrono>
#include <string>

namespace kestrane::test {

// The first visible dialog box (class #32770) of the process (this one by default, any with 0)
// with the title; nullptr when none appeared within the limit.
[[nodiscard]] HWND wait_for_dialog(const std::wstring& title,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20),
                                   DWORD process = ::GetCurrentProcessId());

// The texts of the dialog's static controls, one line each.
[[nodiscard]] std::wstring static_texts(HWND dialog);

// The first visible child of that class (an edit, a combo box), depth first.
[[nodiscard]] HWND find_child(HWND parent, const std::wstring& class_name);

[[nodiscard]] std::wstring window_text(HWND window);

// Presses the button with that identifier (IDOK, IDCANCEL).
void press(HWND dialog, int id);

// Sends the message and waits until the main thread's loop has handled it, so that its effects
// are seen.
void wait_until(const auto& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < end) ::Sleep(20);
}

// Runs the thread's message loop until the condition holds or the limit passes.
void pump_until(const auto& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    MSG message{};
    while (!condition() && std::chrono::steady_clock::now() < end) {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

}  // namespace kestrane::test
