#include "desktop/workspace_picker.h"

#include <gtk/gtk.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "base/text.h"

namespace desktop {

namespace {

namespace glib = base::glib;

constexpr std::string_view kMainWindowLabel = "main";

struct OpenChooser {
    glib::ObjectPtr<GtkFileChooserNative> chooser;
    glib::SignalConnection response;
    PickDone done;
};

// The window the chooser is modal over: "main", while it is shown. A hidden one would leave the
// chooser belonging to nothing on the screen, so then it stands on its own.
GtkWindow* shown_main_window(const shell::Application* app) {
    const auto main = app != nullptr ? app->window(kMainWindowLabel) : std::nullopt;
    auto* window = main ? static_cast<GtkWindow*>(main->native_window_on_main()) : nullptr;
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window)) ? window : nullptr;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Answered once: the chooser and what waits for it go now.
    const std::unique_ptr<OpenChooser> open(static_cast<OpenChooser*>(data));
    open->response.disconnect();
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

void open_folder_chooser(const shell::Application* app, std::optional<std::string> start,
                         PickDone answered) {
    if (gdk_display_get_default() == nullptr) {
        answered(base::fail(kSystemDialogFailed));
        return;
    }
    // No title, as the desktop's own chooser comes by default; modal over the main window, as
    // the desktop's folder chooser is over the window that asked.
    auto chooser = glib::ObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(nullptr, shown_main_window(app),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser.get());
    gtk_native_dialog_set_modal(dialog, TRUE);
    if (start) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), start->c_str());
    }
    // Shown without a loop of its own: the answer comes through the response signal.
    auto* open = new OpenChooser{std::move(chooser), {}, std::move(answered)};
    open->response = glib::connect(dialog, "response", &on_response, open);
    gtk_native_dialog_show(dialog);
}

}  // namespace desktop
