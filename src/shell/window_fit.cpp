/*
 * Caps a window's initial and minimum sizes at the work area, each dimension on its own.
 */
#include "shell/window_fit.h"

#include <algorithm>

namespace shell {
namespace {

// With a bound of 1080, 1200 becomes 1080 and 700 stays; a bound of 0 leaves 1200 as it is.
int bounded(int value, int bound) { return bound > 0 ? std::min(value, bound) : value; }

}  // namespace

WindowSizing fit_to_work_area(const WindowSizing& configured, PixelSize work_area) {
    return WindowSizing{
        .initial = {bounded(configured.initial.width, work_area.width),
                    bounded(configured.initial.height, work_area.height)},
        .minimum = {bounded(configured.minimum.width, work_area.width),
                    bounded(configured.minimum.height, work_area.height)},
    };
}

}  // namespace shell
