#pragma once
// A new window's size fitted to the screen it opens on: the configured size where it fits,
// else as much of it as the work area (the monitor without panels and docks) holds. The
// minimum size is held to the same bound, so that it cannot push the window past the screen.

namespace shell {

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct WindowSizing {
    PixelSize initial;
    PixelSize minimum;  // 0 in a dimension the window leaves free
    friend bool operator==(const WindowSizing&, const WindowSizing&) = default;
};

// `configured` with each dimension no larger than the work area's. A dimension of the work
// area that is not positive (unknown) bounds nothing.
WindowSizing fit_to_work_area(const WindowSizing& configured, PixelSize work_area);

}  // namespace shell
