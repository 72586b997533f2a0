#include "desktop/clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "base/glib/glib_ptr.h"

namespace clipboard::platform {

namespace {

namespace glib = base::glib;

// A table of targets GTK made, freed with each entry's name: it knows how many it holds.
struct FreeTargetTable {
    gint count = 0;
    void operator()(GtkTargetEntry* table) const { gtk_target_table_free(table, count); }
};
using TargetTable = std::unique_ptr<GtkTargetEntry, FreeTargetTable>;

using TextDone = std::move_only_function<void(std::optional<std::string>)>;

GtkClipboard* general_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)
                              : nullptr;
}

void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer text) {
    const auto* held = static_cast<const std::string*>(text);
    gtk_selection_data_set_text(selection, held->data(), static_cast<gint>(held->size()));
}

void drop_text(GtkClipboard*, gpointer text) { delete static_cast<std::string*>(text); }

}  // namespace

base::Status write_text(std::string_view text) {
    GtkClipboard* board = general_clipboard();
    if (board == nullptr) {
        return base::fail("the clipboard refused the text");
    }
    gtk_clipboard_clear(board);
    // Every text form a pasting program may ask for (UTF8_STRING, STRING, text/plain, …).
    const glib::Owned<GtkTargetList, gtk_target_list_unref> list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(list.get(), 0);
    gint count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(list.get(), &count);
    const TargetTable targets(table, FreeTargetTable{count});
    auto held = std::make_unique<std::string>(text);
    const gboolean owned = gtk_clipboard_set_with_data(board, targets.get(), static_cast<guint>(count),
                                                       &give_text, &drop_text, held.get());
    if (!owned) {
        return base::fail("the clipboard refused the text");  // the callbacks were dropped with it
    }
    // From here on GTK owns the text and frees it through drop_text when the clipboard changes.
    (void)held.release();
    // A clipboard manager may keep the text once the program has quit.
    gtk_clipboard_set_can_store(board, nullptr, 0);
    return {};
}

void read_text(TextDone done) {
    GtkClipboard* board = general_clipboard();
    auto pending = std::make_unique<TextDone>(std::move(done));
    if (board == nullptr) {
        // Still later, never within the call.
        g_idle_add_once(
            [](gpointer data) {
                const std::unique_ptr<TextDone> held(static_cast<TextDone*>(data));
                (*held)(std::nullopt);
            },
            pending.release());
        return;
    }
    gtk_clipboard_request_text(
        board,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            const std::unique_ptr<TextDone> held(static_cast<TextDone*>(data));
            (*held)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
        },
        pending.release());
}

}  // namespace clipboard::platform
