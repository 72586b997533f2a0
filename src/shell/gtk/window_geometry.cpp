#include <gtk/gtk.h>

#include <cmath>

#include "shell/gtk/window_core.h"
#include "shell/main_thread.h"
#include "shell/window.h"

// GTK speaks logical pixels; the window system's pixels are those times the scale factor.

namespace shell {
namespace {

constexpr char kNotOnScreen[] = "the window is not on the screen";

// The window's surface once it has one; none before it is first shown, or once it is gone.
GdkWindow* surface_of(const Window& window) {
    GtkWindow* native = window.core()->window;
    return native != nullptr ? gtk_widget_get_window(GTK_WIDGET(native)) : nullptr;
}

}  // namespace

void Window::set_outer_position(PhysicalPosition position) const {
    run_on_main([core = core_, position] {
        if (core->window == nullptr) {
            return;
        }
        const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(core->window));
        // The default gravity places the frame's top-left corner.
        gtk_window_move(core->window, static_cast<int>(std::lround(position.x / scale)),
                        static_cast<int>(std::lround(position.y / scale)));
    });
}

base::Result<PhysicalPosition> Window::outer_position_on_main() const {
    KESTROVA_ASSERT_MAIN_THREAD();
    GdkWindow* surface = surface_of(*this);
    if (surface == nullptr) {
        return base::fail(kNotOnScreen);
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    const int scale = gdk_window_get_scale_factor(surface);
    return PhysicalPosition{frame.x * scale, frame.y * scale};
}

base::Result<PhysicalSize> Window::inner_size_on_main() const {
    KESTROVA_ASSERT_MAIN_THREAD();
    GdkWindow* surface = surface_of(*this);
    if (surface == nullptr) {
        return base::fail(kNotOnScreen);
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(core_->window, &width, &height);
    const int scale = gdk_window_get_scale_factor(surface);
    return PhysicalSize{width * scale, height * scale};
}

base::Result<double> Window::scale_factor_on_main() const {
    KESTROVA_ASSERT_MAIN_THREAD();
    GdkWindow* surface = surface_of(*this);
    if (surface == nullptr) {
        return base::fail(kNotOnScreen);
    }
    return static_cast<double>(gdk_window_get_scale_factor(surface));
}

}  // namespace shell
