#include "platform/message_box.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

namespace kestrane::platform {

void show_fatal_message(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());

    if (gtk_init_check(nullptr, nullptr) == FALSE) return;
    std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Kestrane");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace kestrane::platform
