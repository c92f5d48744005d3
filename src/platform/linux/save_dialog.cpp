/*
 * Runs the modal Save As dialog and returns the path the user settled on, or nothing on cancel.
 * The request's filters become GTK filters, and the first of them decides whether the default
 * extension is added to the accepted name. Since that can lead to an existing file the dialog
 * never asked about, a second question guards it, and a refusal reopens the same dialog. The
 * filter test further down builds its filter by the same route as the dialog, so both match names
 * alike.
 */
#include "platform/save_dialog.hpp"

#include <cstring>
#include <system_error>

#include "platform/file_filters.hpp"
#include "platform/linux/dialog_filter.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/window_native.hpp"

namespace kestrane::platform {

namespace {

bool confirm_replace(GtkWindow* parent, const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // The name goes in as an argument, not as part of the format, so a percent sign in it stays
    // literal.
    GtkWidget* question = gtk_message_dialog_new(
        parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
        "A file named \"%s\" already exists. Do you want to replace it?", name.c_str());
    gtk_window_set_title(GTK_WINDOW(question), "Confirm Save As");
    // Closing the question without an answer gives another response and so counts as no.
    bool replace = gtk_dialog_run(GTK_DIALOG(question)) == GTK_RESPONSE_YES;
    gtk_widget_destroy(question);
    return replace;
}

// The chooser reports the filter selected when it closed; a desktop's dialog that reports none
// is taken to have kept the first.
bool first_filter_selected(GtkFileChooser* chooser, const std::string& first_name) {
    GtkFileFilter* selected = gtk_file_chooser_get_filter(chooser);
    if (selected == nullptr) return true;
    const char* name = gtk_file_filter_get_name(selected);
    return name != nullptr && first_name == name;
}

}  // namespace

// The filter comes back with a floating reference: the caller must hand it to a chooser or sink
// it.
GtkFileFilter* make_dialog_filter(const std::string& name, const std::string& pattern) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_filter_add_pattern(filter, dialog_pattern(pattern).c_str());
    return filter;
}

bool dialog_filter_lists(const FileFilter& filter, const std::string& file_name) {
    GObjectPtr<GtkFileFilter> gtk_filter(make_dialog_filter(filter.name, filter.pattern));
    // Sinking turns the floating reference into the one the pointer releases.
    g_object_ref_sink(gtk_filter.get());
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = file_name.c_str();
    return gtk_file_filter_filter(gtk_filter.get(), &info) == TRUE;
}

std::optional<std::filesystem::path> run_save_dialog(MainWindow& owner,
                                                     const SaveDialogRequest& request) {
    MainWindow::Native& native = owner.native();
    GtkWindow* parent = GTK_WINDOW(native.window);
    // The desktop portal's dialog where one serves this program, GTK's own otherwise.
    GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
        "Save As", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    if (!dialog) return std::nullopt;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);

    GtkFileFilter* first_filter = nullptr;
    for (const FileFilter& filter : request.filters) {
        GtkFileFilter* gtk_filter = make_dialog_filter(filter.name, filter.pattern);
        if (first_filter == nullptr) first_filter = gtk_filter;
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes it
    }
    if (first_filter != nullptr) gtk_file_chooser_set_filter(chooser, first_filter);
    // Without filters this stays empty; a chooser that then reports no filter still counts as
    // having the first selected, so the default extension applies.
    const std::string first_name =
        request.filters.empty() ? std::string() : request.filters[0].name;

    std::error_code error;
    if (!request.initial_folder.empty() &&
        std::filesystem::is_directory(request.initial_folder, error)) {
        gtk_file_chooser_set_current_folder(chooser, request.initial_folder.c_str());
    }
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());

    std::optional<std::filesystem::path> chosen;
    // Any response but accept ends the loop with nothing chosen.
    while (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
        GCharPtr file_name(gtk_file_chooser_get_filename(chooser));
        if (!file_name) break;
        std::filesystem::path path(file_name.get());
        if (request.default_extension && first_filter_selected(chooser, first_name)) {
            auto extended = with_default_extension(path, *request.default_extension);
            // The dialog only asked about the name as typed.
            if (extended != path && std::filesystem::exists(extended, error) &&
                !confirm_replace(parent, extended)) {
                // After a no, the dialog returns in the same folder with the extended name filled
                // in. If "plan" became an existing "plan.txt", the user sees "plan.txt" and can
                // edit it or cancel.
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
                gtk_file_chooser_set_current_name(chooser, extended.filename().c_str());
                continue;
            }
            path = extended;
        }
        chosen = path;
        break;
    }
    // This takes the dialog down but drops no reference; the pointer does that on return.
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
    return chosen;
}

}  // namespace kestrane::platform
