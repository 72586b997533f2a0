#pragma once
// Clicks an element of a page as the user does: a press and a release of the first button over
// the element's middle, through GTK, so the page sees a real user gesture (a script's click()
// is none).

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/gtk_harness.h"

namespace support {

// The element is found by its id; it should be tall enough to be hit where it is aimed at.
inline bool click_element(WebKitWebView* view, const std::string& id) {
    auto centre = call_js(view, "const r = document.getElementById(" + nlohmann::json(id).dump() +
                                    ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    if (!centre) {
        ADD_FAILURE() << centre.error();
        return false;
    }
    const auto point = nlohmann::json::parse(*centre);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(surface));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = point[0].get<double>();
        event->button.y = point[1].get<double>();
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

}  // namespace support
