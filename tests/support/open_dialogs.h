#pragma once
// The dialogs GTK shows (a print dialog, say), seen and dismissed from a timer: a modal dialog
// runs a loop of its own, inside which only the main loop's sources still run.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace support {

// The dialogs open now, other than the application's windows.
inline std::vector<GtkWidget*> open_dialogs() {
    std::vector<GtkWidget*> dialogs;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            dialogs.push_back(GTK_WIDGET(item->data));
        }
    }
    g_list_free(windows);
    return dialogs;
}

// While it lives, every 50 ms: records the title of each open dialog and cancels it.
class DialogWatch {
public:
    DialogWatch() : timer_(g_timeout_add(50, &look, this)) {}
    ~DialogWatch() { g_source_remove(timer_); }
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;

    const std::vector<std::string>& titles() const { return titles_; }

private:
    static gboolean look(gpointer data) {
        auto* self = static_cast<DialogWatch*>(data);
        for (GtkWidget* dialog : open_dialogs()) {
            const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
            self->titles_.emplace_back(title != nullptr ? title : "");
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
        return G_SOURCE_CONTINUE;
    }

    std::vector<std::string> titles_;
    guint timer_;
};

}  // namespace support
