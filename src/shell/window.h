#pragma once
// A handle to one of the application's native windows, found again by its label. Every
// operation may be called from any thread: it is carried out on the main thread, in the
// order sent (at once when the caller is the main thread). Once the window is destroyed,
// every operation on any handle to it does nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace shell {

// Window-system pixels: logical pixels times the window's scale factor.
struct PhysicalPosition {
    int x = 0;
    int y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

namespace detail {
struct WindowCore;
}

class Window {
public:
    explicit Window(std::shared_ptr<detail::WindowCore> core);

    const std::string& label() const;

    void show() const;
    void hide() const;
    void unminimize() const;
    void minimize() const;
    // Raises the window and gives it the keyboard focus.
    void focus() const;
    // Asks the window to close, as the close button does: the window-event handler sees a
    // close request and may prevent it.
    void request_close() const;
    // The window's icon (and the taskbar's) from PNG (or JPEG) bytes or an image file; an
    // image that does not decode is logged and leaves the icon as it was.
    void set_icon(std::vector<std::uint8_t> image_bytes) const;
    void set_icon_file(std::filesystem::path path) const;

    // Moves the window's outer top-left corner (its frame's, where the desktop draws one) to
    // `position`, where the windowing system lets programs place their windows.
    void set_outer_position(PhysicalPosition position) const;

    // Main thread. The outer top-left corner on the screen, the size of the content area and
    // the scale factor; each fails while the window has no surface on the screen yet.
    base::Result<PhysicalPosition> outer_position_on_main() const;
    base::Result<PhysicalSize> inner_size_on_main() const;
    base::Result<double> scale_factor_on_main() const;

    // What the main thread last saw; readable from any thread.
    bool is_alive() const;
    bool is_visible() const;
    bool is_minimized() const;
    bool is_focused() const;

    // Main thread. The platform's own objects behind the window, for platform code outside the
    // shell that works on the window itself (its material, a dialog's parent): with GTK, the
    // GtkWindow and the widget of its page. Null once the window is destroyed, or without a page.
    void* native_window_on_main() const;
    void* native_page_on_main() const;

    const std::shared_ptr<detail::WindowCore>& core() const { return core_; }

    friend bool operator==(const Window& a, const Window& b) { return a.core_ == b.core_; }

private:
    std::shared_ptr<detail::WindowCore> core_;
};

enum class WindowEventKind { close_requested, focused, unfocused, destroyed };

// One event of one window, delivered to the window-event handler on the main thread.
class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}

    WindowEventKind kind() const { return kind_; }

    // Keeps the window open after a close request (the handler typically hides it instead).
    // Meaningless for other events.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

}  // namespace shell
