#include "desktop/workspace_picker.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "base/text.h"
#include "shell/gtk/glib_ptr.h"

namespace desktop {

namespace {

namespace glib = shell::glib;

struct OpenChooser {
    glib::ObjectPtr<GtkFileChooserNative> chooser;
    std::move_only_function<void(PickedFolder)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Answered once: the chooser and what waits for it go now.
    const std::unique_ptr<OpenChooser> open(static_cast<OpenChooser*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    std::optional<std::string> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        const glib::OwnedText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (path) {
            picked = base::text::from_utf8_lossy(path.get());
        }
    }
    gtk_native_dialog_destroy(dialog);
    open->done(std::move(picked));
}

}  // namespace

void pick_workspace_directory(std::optional<std::string> initial_path,
                              std::move_only_function<void(PickedFolder)> done) {
    if (gdk_display_get_default() == nullptr) {
        done(base::fail(kSystemDialogFailed));
        return;
    }
    // No title and no parent, as the desktop's own chooser comes by default.
    auto chooser = glib::ObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    if (const auto start = picker_start_folder(initial_path)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), start->c_str());
    }
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser.get());
    // Shown without a loop of its own: the answer comes through the response signal.
    auto* open = new OpenChooser{std::move(chooser), std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(&on_response), open);
    gtk_native_dialog_show(dialog);
}

}  // namespace desktop
