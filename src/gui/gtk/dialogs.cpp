/*
 * Runs GTK's native file chooser as a blocking modal dialog and copies the chosen file names into
 * paths.
 */
#include "gui/gtk/dialogs.h"

#include "gui/gtk/gobject_ptr.h"

namespace dropvane::gui {

std::vector<std::filesystem::path> show_native_dialog(GtkWindow* owner, const DialogRequest& request) {
    bool folder = request.kind == DialogRequest::Kind::choose_folder;
    GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
        request.title.c_str(), owner, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !folder);
    gtk_file_chooser_set_local_only(chooser, TRUE);

    std::vector<std::filesystem::path> chosen;
    // This runs a nested main loop until the user answers, so other main-thread events can be
    // handled before it returns.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and its strings, so each name is copied before both are
        // freed.
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* name = names; name; name = name->next) chosen.emplace_back(static_cast<const char*>(name->data));
        g_slist_free_full(names, g_free);
    }
    return chosen;
}

}  // namespace dropvane::gui
