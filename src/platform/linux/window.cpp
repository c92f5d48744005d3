/*
 * Builds the GTK main window and passes its close requests to a callback. Creation sets title,
 * sizes and icon and connects the handlers before the window is shown, then moves the native state
 * into the returned object. That state is also the close handler's data, so the two must be
 * separated before the state is freed. Pages load later, once a web view is set.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/linux/file_chooser.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/icon_images.hpp"
#include "platform/linux/window_native.hpp"

namespace kestrane::platform {

namespace {

// Returning TRUE stops GTK's default handler, which would destroy the window; closing is left to
// the callback.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* native = static_cast<MainWindow::Native*>(data);
    if (native->on_close_requested) native->on_close_requested();
    return TRUE;  // the window stays until the process ends
}

// The icon's images; a broken image is left out, and no image at all means no icon.
GList* load_icon_list() {
    GList* icons = nullptr;
    for (const EmbeddedImage& image : window_icon_images()) {
        // The stream borrows the image bytes without a free function, so they must outlive it.
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
            image.data, static_cast<gssize>(image.size), nullptr));
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr);
        if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
    }
    return icons;
}

void set_icon(GtkWindow* window) {
    GList* icons = load_icon_list();
    if (icons == nullptr) return;
    gtk_window_set_icon_list(window, icons);
    gtk_window_set_default_icon_list(icons);  // for the dialogs too
    // GTK holds its own references to the images by now, so this drops only ours.
    g_list_free_full(icons, g_object_unref);
}

}  // namespace

std::string_view page_engine_name() {
    return "WebKitGTK";
}

MainWindow::MainWindow(std::unique_ptr<Native> native) : native_(std::move(native)) {}
MainWindow::MainWindow(MainWindow&&) noexcept = default;
MainWindow& MainWindow::operator=(MainWindow&&) noexcept = default;

MainWindow::~MainWindow() {
    // A moved-from object has no native state, hence the first test.
    if (native_ && native_->window != nullptr && native_->delete_handler != 0) {
        g_signal_handler_disconnect(native_->window, native_->delete_handler);
    }
}

std::expected<MainWindow, std::string> MainWindow::create(
    const WindowAttributes& attributes, std::function<void()> on_close_requested) {
    auto native = std::make_unique<Native>();
    native->on_close_requested = std::move(on_close_requested);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (widget == nullptr) return std::unexpected("GTK could not make a top-level window");
    native->window = widget;
    GtkWindow* window = GTK_WINDOW(widget);

    gtk_window_set_title(window, attributes.title.c_str());
    gtk_window_set_default_size(window, attributes.width, attributes.height);
    GdkGeometry geometry{};
    geometry.min_width = attributes.min_width;
    geometry.min_height = attributes.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    set_icon(window);
    // The handler keeps this raw pointer; it stays valid when the MainWindow moves, since only the
    // unique_ptr changes hands.
    native->delete_handler =
        g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), native.get());
    connect_file_chooser(widget);

    // Asked for before showing, so the window first appears maximized; the default size applies
    // once it is unmaximized.
    gtk_window_maximize(window);
    gtk_widget_show(widget);
    gtk_window_present(window);
    return MainWindow(std::move(native));
}

void MainWindow::navigate(const std::string& url) {
    if (native_->web_view == nullptr) return;
    webkit_web_view_load_uri(native_->web_view, url.c_str());
}

}  // namespace kestrane::platform
