#include "platform/linux/window_native.hpp"

namespace kestrane::platform {

void MainWindow::present(const std::string& activation_token) {
    if (native_->window == nullptr) return;
    GtkWindow* window = GTK_WINDOW(native_->window);
    // On Wayland the token is what lets the compositor move the focus (xdg-activation); on X11
    // a startup notification id carries the time of the user's launch.
    gtk_window_set_startup_id(window, activation_token.c_str());
    gtk_window_present(window);
}

}  // namespace kestrane::platform
