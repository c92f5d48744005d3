#pragma once
// What the Win32 window and its WebView2 page hold; shared by the window, page and dialog code.
#include <windows.h>

#include <functional>
#include <memory>

#include "platform/window.hpp"

namespace kestrane::platform {

struct PageHost;
struct PageHostDelete {
    void operator()(PageHost* page) const;
};

struct MainWindow::Native {
    HWND window = nullptr;  // lives until the process ends
    std::function<void()> on_close_requested;
    PageHandlers handlers;
    std::unique_ptr<PageHost, PageHostDelete> page;  // the web view, once made
};

// Fits the page to the window's client area.
void fit_page(MainWindow::Native& native);

// A download whose question waits until its event's handler has returned (WebView2 does not
// allow a modal dialog inside a handler); posted to the window with the pending download.
inline constexpr UINT download_message = WM_APP + 2;
void answer_download(MainWindow::Native& native, LPARAM pending);

}  // namespace kestrane::platform
