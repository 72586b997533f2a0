/*
 * Lists the direct children of a GTK container and reads menu item labels from them. The widgets
 * handed out are borrowed: no reference is taken, so they must not outlive their place in the
 * menu.
 */
#pragma once
// Reading GTK menus in tests: their items, texts and states.

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace support {

inline std::vector<GtkWidget*> children(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* node = list; node != nullptr; node = node->next) {
        out.push_back(GTK_WIDGET(node->data));
    }
    // Frees only the list cells; the widgets still belong to the container.
    g_list_free(list);
    return out;
}

// The items' texts, "-" for a separator.
inline std::vector<std::string> labels(GtkWidget* shell) {
    std::vector<std::string> out;
    for (GtkWidget* item : children(shell)) {
        const char* label = GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        out.emplace_back(label != nullptr ? label : "?");
    }
    return out;
}

// Does not descend into submenus. When several items share a label the first one wins, and no
// match gives null.
inline GtkWidget* item_labelled(GtkWidget* shell, std::string_view text) {
    for (GtkWidget* item : children(shell)) {
        const char* label = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
        if (label != nullptr && label == text) {
            return item;
        }
    }
    return nullptr;
}

}  // namespace support
