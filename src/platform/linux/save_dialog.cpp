#include "platform/save_dialog.hpp"

#include <system_error>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/main_window_native.hpp"

namespace kestrane::platform {

namespace {

GtkFileFilter* make_filter(const FileFilter& filter) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // "*.*" stands for every file, also those without a dot.
    gtk_file_filter_add_pattern(gtk_filter, filter.pattern == "*.*" ? "*" : filter.pattern.c_str());
    return gtk_filter;
}

bool confirm_replace(GtkWindow* parent, const std::filesystem::path& path) {
    std::string name = path.filename().string();
    GtkWidget* question = gtk_message_dialog_new(
        parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
        "A file named \"%s\" already exists. Do you want to replace it?", name.c_str());
    gtk_window_set_title(GTK_WINDOW(question), "Confirm Save As");
    bool replace = gtk_dialog_run(GTK_DIALOG(question)) == GTK_RESPONSE_YES;
    gtk_widget_destroy(question);
    return replace;
}

}  // namespace

std::optional<std::filesystem::path> run_save_dialog(MainWindow& owner,
                                                     const SaveDialogRequest& request) {
    MainWindow::Native& native = owner.native();
    GtkWindow* parent = GTK_WINDOW(native.window);
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save As", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    if (dialog == nullptr) return std::nullopt;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);

    GtkFileFilter* first_filter = nullptr;
    for (const FileFilter& filter : request.filters) {
        GtkFileFilter* gtk_filter = make_filter(filter);
        if (first_filter == nullptr) first_filter = gtk_filter;
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes it
    }
    if (first_filter != nullptr) gtk_file_chooser_set_filter(chooser, first_filter);

    std::error_code error;
    if (!request.initial_folder.empty() &&
        std::filesystem::is_directory(request.initial_folder, error)) {
        gtk_file_chooser_set_current_folder(chooser, request.initial_folder.c_str());
    }
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());

    std::optional<std::filesystem::path> chosen;
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GCharPtr file_name(gtk_file_chooser_get_filename(chooser));
        if (!file_name) break;
        std::filesystem::path path(file_name.get());
        if (request.default_extension && gtk_file_chooser_get_filter(chooser) == first_filter) {
            auto extended = with_default_extension(path, *request.default_extension);
            // The dialog only asked about the name as typed.
            if (extended != path && std::filesystem::exists(extended, error) &&
                !confirm_replace(GTK_WINDOW(dialog), extended)) {
                gtk_file_chooser_set_current_name(chooser, extended.filename().c_str());
                continue;
            }
            path = extended;
        }
        chosen = path;
        break;
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace kestrane::platform
