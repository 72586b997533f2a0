/*
 * Tests the arithmetic that places the avatar overlay near the bottom left of the main window.
 * Lengths are multiplied by the window's scale, rounded to 32-bit integers and then combined with
 * the window's position, clamping at the integer limits.
 */
#include "desktop/avatar_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using desktop::MainWindowGeometry;
using desktop::overlay_position;
using desktop::round_saturating;
using Limits = std::numeric_limits<std::int32_t>;

TEST(AvatarPlacement, RoundsHalvesAwayFromZeroAndSaturates) {
    // C++ leaves the conversion of NaN or an out-of-range double to an integer undefined, so both
    // have to be caught before the cast.
    const std::vector<std::pair<double, std::int32_t>> cases = {
        {16.5, 17},
        {148.5, 149},
        {-16.5, -17},
        {371.25, 371},
        {309.375, 309},
        {2.4999, 2},
        {std::nan(""), 0},
        {1e12, Limits::max()},
        {-1e12, Limits::min()},
        {std::numeric_limits<double>::infinity(), Limits::max()},
        {-std::numeric_limits<double>::infinity(), Limits::min()},
        {2147483647.4, Limits::max()},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(round_saturating(value), expected) << value;
    }
}

TEST(AvatarPlacement, TheOverlaySitsAtTheMainWindowsBottomLeft) {
    struct Case {
        MainWindowGeometry main;
        shell::PhysicalPosition expected;
    };
    // At scale 1 the overlay lies 200 left of x and 316 above the bottom edge: 700 - 316 = 384. At
    // 1.03125 the whole offset, 206.25, would round to x = 794; the expected 795 comes from
    // rounding its parts separately. With x at the maximum the result is 216 below it, not 200,
    // because a first addition of 16 is clamped away.
    const std::vector<Case> cases = {
        {{.x = 100, .y = 50, .inner_height = 800, .scale = 2.0}, {-300, 218}},
        {{.x = 0, .y = 0, .inner_height = 700, .scale = 1.0}, {-200, 384}},
        {{.x = 1000, .y = 100, .inner_height = 900, .scale = 1.25}, {750, 605}},
        {{.x = 1000, .y = 100, .inner_height = 900, .scale = 1.03125}, {795, 674}},
        // Each length rounded on its own: no rounding of the sums.
        {{.x = 0, .y = 0, .inner_height = 0, .scale = 1.5}, {-300, -474}},
        // Not a number: every scaled length is 0; the width is never used.
        {{.x = 7, .y = 9, .inner_height = 11, .scale = std::nan("")}, {7, 20}},
        // Saturation instead of wrapping, at either end.
        {{.x = Limits::min(), .y = Limits::max(), .inner_height = Limits::max(), .scale = 1.0},
         {Limits::min(), Limits::max() - 316}},
        {{.x = Limits::max(), .y = Limits::min(), .inner_height = 0, .scale = 1.0}, {Limits::max() - 216, Limits::min()}},
        {{.x = 0, .y = 0, .inner_height = 0, .scale = 1e12}, {Limits::max(), Limits::min()}},
        {{.x = 0, .y = 0, .inner_height = 0, .scale = -1e12}, {Limits::min(), Limits::max()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlay_position(c.main), c.expected)
            << c.main.x << "," << c.main.y << " h " << c.main.inner_height << " s " << c.main.scale;
    }
}

}  // namespace
