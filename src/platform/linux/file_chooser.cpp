/*
 * Answers the web view's file requests in asynchronous steps on the GTK main loop: a web view
 * added to the window gets a handler, the handler asks the page for its accept attributes, the
 * script's result leads to the dialog, and the dialog's response goes back to WebKit. One
 * heap-allocated OpenRequest travels through these steps as the callback pointer. It is deleted
 * when the dialog responds or cannot be created, and in both cases the request has been answered
 * first, by a selection or a cancel.
 */
#include "platform/linux/file_chooser.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_filters.hpp"
#include "platform/linux/dialog_filter.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace kestrane::platform {

namespace {

// WebKit hands over the MIME types of an accept attribute but not its extensions (".dxf"), so
// the attributes are read from the page, in a script world of the program's own that the
// page's scripts cannot reach: the focused file input's, else those of every file input.
constexpr const char* accept_script = R"(
    (() => {
        const focused = document.activeElement;
        const inputs = focused instanceof HTMLInputElement && focused.type === 'file'
            ? [focused] : [...document.querySelectorAll('input[type=file]')];
        return inputs.map(input => input.accept).join(',');
    })())";
constexpr const char* script_world = "kestrane-file-chooser";

// One request between the page's click and the user's answer.
struct OpenRequest {
    // Holds a reference of its own, because the signal handler that receives the request returns
    // before the user answers.
    GObjectPtr<WebKitFileChooserRequest> request;
    GtkWindow* parent = nullptr;  // the main window, alive until the process ends
    GObjectPtr<GtkFileChooserNative> dialog;
};

// Joins the page's accept attributes with WebKit's MIME types in a single filter: ".dxf" from the
// page and "image/png" from WebKit give one entry that lists files matching either.
void add_filters(GtkFileChooser* chooser, WebKitFileChooserRequest* request,
                 const std::string& accept) {
    AcceptedTypes types = parse_accept(accept);
    if (const gchar* const* mime_types = webkit_file_chooser_request_get_mime_types(request)) {
        for (const gchar* const* type = mime_types; *type != nullptr; ++type) {
            // Parsing again brings WebKit's types to the same lower case as the attribute's, so
            // the search below finds a type that both sources name.
            for (const std::string& parsed : parse_accept(*type).mime_types) {
                if (std::ranges::find(types.mime_types, parsed) == types.mime_types.end()) {
                    types.mime_types.push_back(parsed);
                }
            }
        }
    }
    if (types.empty()) return;  // the page takes any file: no filter at all
    GtkFileFilter* accepted = gtk_file_filter_new();
    gtk_file_filter_set_name(accepted, accepted_types_name(types).c_str());
    for (const std::string& pattern : types.patterns) {
        gtk_file_filter_add_pattern(accepted, dialog_pattern(pattern).c_str());
    }
    for (const std::string& type : types.mime_types)
        gtk_file_filter_add_mime_type(accepted, type.c_str());
    gtk_file_chooser_add_filter(chooser, accepted);  // the chooser takes it
    gtk_file_chooser_add_filter(chooser, make_dialog_filter("*.*", "*.*"));
    // Preselects the accepted types; the entry for every file stays available in the dialog.
    gtk_file_chooser_set_filter(chooser, accepted);
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    auto* open = static_cast<OpenRequest*>(data);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog.get());
    std::vector<std::string> names;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* item = files; item != nullptr; item = item->next) {
            // Copied, since the list and its strings are freed below.
            names.emplace_back(static_cast<const char*>(item->data));
        }
        g_slist_free_full(files, g_free);
    }
    // A cancelled or closed dialog ends here, and so does an accepted one that yields no local
    // file name.
    if (names.empty()) {
        webkit_file_chooser_request_cancel(open->request.get());
    } else {
        // The array borrows the characters of names, so it is built once names has stopped
        // growing, and it ends with the null that marks the end of the list.
        std::vector<const gchar*> pointers;
        for (const std::string& name : names) pointers.push_back(name.c_str());
        pointers.push_back(nullptr);
        webkit_file_chooser_request_select_files(open->request.get(), pointers.data());
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->dialog.get()));
    // The last use of open: this releases its references to the dialog and the request.
    delete open;
}

void show_chooser(OpenRequest* open, const std::string& accept) {
    WebKitFileChooserRequest* request = open->request.get();
    open->dialog.reset(gtk_file_chooser_native_new(
        "Open", open->parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
    // No dialog means no response signal, so the request must be answered and open freed here.
    if (!open->dialog) {
        webkit_file_chooser_request_cancel(request);
        delete open;
        return;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog.get()), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser,
                                         webkit_file_chooser_request_get_select_multiple(request));
    add_filters(chooser, request, accept);
    if (const gchar* const* selected = webkit_file_chooser_request_get_selected_files(request);
        selected != nullptr && selected[0] != nullptr) {
        gtk_file_chooser_select_filename(chooser, selected[0]);
    }
    // From here on open belongs to on_response, which deletes it.
    g_signal_connect(open->dialog.get(), "response", G_CALLBACK(on_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog.get()));
}

void on_accept_read(GObject* view, GAsyncResult* result, gpointer data) {
    auto* open = static_cast<OpenRequest*>(data);
    std::string accept;
    GError* raw_error = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
    // Takes the error so that it is freed; a failed script just leaves accept empty.
    GErrorPtr error(raw_error);
    if (value && jsc_value_is_string(value.get())) {
        GCharPtr text(jsc_value_to_string(value.get()));
        if (text) accept = text.get();
    }
    show_chooser(open, accept);  // without the attributes: the MIME types alone, or no filter
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer window) {
    auto* open = new OpenRequest{
        GObjectPtr<WebKitFileChooserRequest>(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))),
        GTK_WINDOW(window), nullptr};
    webkit_web_view_evaluate_javascript(view, accept_script, -1, script_world, nullptr, nullptr,
                                        on_accept_read, open);
    return TRUE;  // handled here: WebKit shows no chooser of its own
}

void on_child_added(GtkContainer* window, GtkWidget* child, gpointer) {
    if (WEBKIT_IS_WEB_VIEW(child)) {
        g_signal_connect(child, "run-file-chooser", G_CALLBACK(on_run_file_chooser), window);
    }
}

}  // namespace

// Must run before the web view is added: the signal reports later additions, not children already
// in the window.
void connect_file_chooser(GtkWidget* window) {
    g_signal_connect(window, "add", G_CALLBACK(on_child_added), nullptr);
}

}  // namespace kestrane::platform
