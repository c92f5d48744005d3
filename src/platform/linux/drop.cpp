#include "platform/linux/drop.hpp"

#include <filesystem>
#include <optional>

namespace kestrane::platform {

namespace {

// WebKitGTK hands a page a file dragged in from another program as a link whose address it then
// hides, never as a file, so the page's drop handler sees no file. The window takes such drops
// itself, before the web view: the first local file of the dropped list goes to file_dropped.
// Drags that start inside the window stay the page's.
struct DropState {
    MainWindow::Native* native = nullptr;
    bool awaiting_data = false;
};

GdkAtom uri_list_target() {
    return gdk_atom_intern_static_string("text/uri-list");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
    if (g_list_find(gdk_drag_context_list_targets(context),
                    GDK_ATOM_TO_POINTER(uri_list_target())) == nullptr) {
        return FALSE;
    }
    state->awaiting_data = true;
    gtk_drag_get_data(widget, context, uri_list_target(), time);
    return TRUE;  // handled: the web view's own drop does not run
}

std::optional<std::filesystem::path> first_local_file(GtkSelectionData* selection) {
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (uris == nullptr) return std::nullopt;
    std::optional<std::filesystem::path> found;
    for (gchar** uri = uris; *uri != nullptr && !found; ++uri) {
        gchar* name = g_filename_from_uri(*uri, nullptr, nullptr);
        if (name != nullptr) found = std::filesystem::path(name);
        g_free(name);
    }
    g_strfreev(uris);
    return found;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!state->awaiting_data || gtk_selection_data_get_target(selection) != uri_list_target())
        return;
    state->awaiting_data = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto file = first_local_file(selection);
    gtk_drag_finish(context, file.has_value(), FALSE, time);
    if (file && state->native->handlers.file_dropped) state->native->handlers.file_dropped(*file);
}

}  // namespace

void take_file_drops(MainWindow::Native& native) {
    // Lives as long as the web view, which lives as long as the process.
    auto* state = new DropState{&native};
    g_signal_connect(native.web_view, "drag-drop", G_CALLBACK(on_drag_drop), state);
    g_signal_connect(native.web_view, "drag-data-received", G_CALLBACK(on_drag_data_received),
                     state);
}

}  // namespace kestrane::platform
