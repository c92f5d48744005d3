/*
 * Drives dialogs from outside through window handles: wait_for_dialog polls the top-level windows,
 * and its result goes to static_texts and find_child for reading or to press for an answer. No
 * state is kept between calls. A handle is good only while its dialog exists, so texts are read
 * before the button is pressed.
 */
#include "ui_driver.hpp"

#include <vector>

namespace kestrane::test {

namespace {

// Goes through EnumWindows as its LPARAM, because a callback lambda can capture nothing. process 0
// accepts windows of any process.
struct Search {
    const std::wstring* title;
    DWORD process;
    HWND found;
};

std::wstring class_of(HWND window) {
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    return name;
}

}  // namespace

std::wstring window_text(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    // One character more for the terminator, which the resize below cuts off again.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got));
    return text;
}

HWND wait_for_dialog(const std::wstring& title, std::chrono::milliseconds limit, DWORD process) {
    Search search{&title, process, nullptr};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* search = reinterpret_cast<Search*>(data);
                DWORD process = 0;
                ::GetWindowThreadProcessId(window, &process);
                if (search->process != 0 && process != search->process) return TRUE;
                if (!::IsWindowVisible(window)) return TRUE;
                if (class_of(window) != L"#32770" || window_text(window) != *search->title) {
                    return TRUE;
                }
                search->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        ::Sleep(50);
    }
    return nullptr;
}

std::wstring static_texts(HWND dialog) {
    std::wstring texts;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (class_of(child) == L"Static") texts += window_text(child) + L"\n";
    }
    return texts;
}

HWND find_child(HWND parent, const std::wstring& class_name) {
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        // A hidden child is skipped with everything inside it.
        if (!::IsWindowVisible(child)) continue;
        if (class_of(child) == class_name) return child;
        if (HWND inner = find_child(child, class_name)) return inner;
    }
    return nullptr;
}

// Posted, not sent: the call returns at once, even when the button opens another box that waits
// for an answer.
void press(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

}  // namespace kestrane::test
