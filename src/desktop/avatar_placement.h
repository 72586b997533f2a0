#pragma once
// Where the avatar overlay goes: its bottom edge 16 points above the main window's inner bottom,
// its right-hand 144 points reaching 16 points into the main window from the left. Computed in
// the window system's pixels, each scaled length rounded on its own, in 32-bit arithmetic that
// saturates rather than wraps, so that no window geometry however odd can make it overflow.

#include <cstdint>

#include "shell/window.h"

namespace desktop {

// The overlay's logical size.
inline constexpr int kOverlayWidth = 360;
inline constexpr int kOverlayHeight = 300;

// The main window as the window system reports it.
struct MainWindowGeometry {
    int x = 0;             // outer left edge
    int y = 0;             // outer top edge
    int inner_height = 0;  // content height
    double scale = 1.0;
};

// `value` rounded to the nearest integer, halves away from zero, limited to the 32-bit range;
// not a number gives 0.
std::int32_t round_saturating(double value);

shell::PhysicalPosition overlay_position(const MainWindowGeometry& main);

}  // namespace desktop
