#pragma once
// Input as the user gives it: pointer moves, button presses and key presses delivered through
// GTK to a web view, so that its page sees trusted events and a user gesture (what a script
// dispatches or clicks itself is neither).

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/gtk_harness.h"

namespace support {

// The middle of the part in view of the element `expression` evaluates to in the view's top
// frame, in the view's coordinates; none (and a failure) when there is no such element.
inline std::optional<std::pair<double, double>> element_centre(WebKitWebView* view, const std::string& expression) {
    auto centre = call_js(view, "const r = (" + expression + ").getBoundingClientRect();"
                                "const left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth);"
                                "const top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);"
                                "return [(left + right) / 2, (top + bottom) / 2];");
    if (!centre) {
        ADD_FAILURE() << centre.error();
        return std::nullopt;
    }
    const auto point = nlohmann::json::parse(*centre);
    return std::pair{point[0].get<double>(), point[1].get<double>()};
}

inline GdkSeat* default_seat() { return gdk_display_get_default_seat(gdk_display_get_default()); }

// Delivers `event` (its type and details filled in) to the view's window as GTK delivers the
// input of `device`, and frees it. Its time stays GDK_CURRENT_TIME.
inline void deliver(WebKitWebView* view, GdkEvent* event, GdkDevice* device) {
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
    event->any.send_event = TRUE;
    gdk_event_set_device(event, device);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// The pointer moves to `x`, `y` of the view.
inline void move_pointer(WebKitWebView* view, double x, double y) {
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.x = x;
    event->motion.y = y;
    deliver(view, event, gdk_seat_get_pointer(default_seat()));
}

// A press and a release of `button` (1 the first, 3 the menu button) at `x`, `y` of the view.
inline void click_at(WebKitWebView* view, double x, double y, guint button = 1) {
    const guint held = button == 3 ? GDK_BUTTON3_MASK : GDK_BUTTON1_MASK;
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.x = x;
        event->button.y = y;
        event->button.button = button;
        event->button.state = type == GDK_BUTTON_RELEASE ? held : 0;
        deliver(view, event, gdk_seat_get_pointer(default_seat()));
    }
}

// Clicks the middle of the element `expression` evaluates to; it should be large enough to be
// hit where it is aimed at.
inline bool click_on(WebKitWebView* view, const std::string& expression, guint button = 1) {
    const auto centre = element_centre(view, expression);
    if (!centre) {
        return false;
    }
    click_at(view, centre->first, centre->second, button);
    return true;
}

// Clicks the element of the page with the id `id`.
inline bool click_element(WebKitWebView* view, const std::string& id, guint button = 1) {
    return click_on(view, "document.getElementById(" + nlohmann::json(id).dump() + ")", button);
}

// A press and a release of the key that gives `keyval` unshifted on the keyboard's first
// layout, with `modifiers` held, sent to the view, which takes the keyboard focus first.
inline bool press_key(WebKitWebView* view, guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) == FALSE ||
        count == 0) {
        ADD_FAILURE() << "no key gives " << gdk_keyval_name(keyval);
        return false;
    }
    const auto keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        deliver(view, event, gdk_seat_get_keyboard(default_seat()));
    }
    return true;
}

}  // namespace support
