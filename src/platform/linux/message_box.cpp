/*
 * Fatal messages go to standard error first, so they are kept even if no dialog can open, and then
 * to a modal GTK dialog; information goes to standard output alone.
 */
#include "platform/message_box.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrane::platform {

namespace {
// A variable that is set but empty counts as no display.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}
}  // namespace

void show_fatal_message(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());

    // Without a display there is nothing to show; GTK is not even started then.
    if (!has_display() || gtk_init_check(nullptr, nullptr) == FALSE) return;
    std::string message(text);
    // The "%s" keeps percent signs in the text from being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Kestrane");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

// The flush brings out write errors that buffering would hide, so true means the system accepted
// the text.
bool show_information(std::string_view text) {
    const std::string copy(text);
    return std::fputs(copy.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

}  // namespace kestrane::platform
