#pragma once
// What the GTK window and its WebKitGTK page hold; shared by the window, page and dialog code.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/window.hpp"

namespace kestrane::platform {

struct MainWindow::Native {
    GtkWidget* window = nullptr;        // owned by GTK once shown; lives until the process ends
    WebKitWebView* web_view = nullptr;  // owned by the window
    std::function<void()> on_close_requested;
    PageHandlers handlers;
    gulong delete_handler = 0;
    // The user's presses of a mouse button or key in a page. WebKit calls every window that a
    // script opens while a press is handled (and in its timers) the user's; one press asks for
    // one window.
    unsigned presses = 0;
    unsigned presses_spent = 0;
};

}  // namespace kestrane::platform
