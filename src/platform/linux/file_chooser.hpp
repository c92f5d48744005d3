#pragma once
// The page's "Open…" through the desktop's own file chooser.
#include <gtk/gtk.h>

namespace kestrane::platform {

// File chooser requests of the web view put into the window go to the desktop's chooser.
void connect_file_chooser(GtkWidget* window);

}  // namespace kestrane::platform
