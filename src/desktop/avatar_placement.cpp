/*
 * Computes the overlay's top-left corner from the main window's geometry. Scaled lengths are
 * rounded to whole pixels first, then combined by helpers that widen to 64 bits and clamp each
 * result.
 */
#include "desktop/avatar_placement.h"

#include <cmath>
#include <limits>

namespace desktop {
namespace {

using Limits = std::numeric_limits<std::int32_t>;

std::int32_t saturate(std::int64_t value) {
    if (value > Limits::max()) {
        return Limits::max();
    }
    if (value < Limits::min()) {
        return Limits::min();
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t add(std::int32_t a, std::int32_t b) { return saturate(std::int64_t{a} + b); }
std::int32_t subtract(std::int32_t a, std::int32_t b) { return saturate(std::int64_t{a} - b); }

// Distance from the main window's edges, and how much of the overlay overlaps it.
constexpr double kInset = 16;
constexpr double kOverlap = 144;

}  // namespace

std::int32_t round_saturating(double value) {
    // NaN would fail both range comparisons below and reach the cast.
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);  // halves away from zero
    // Clamping comes before the cast, which is undefined for values out of range; infinities end
    // here or in the lower check.
    if (rounded >= static_cast<double>(Limits::max())) {
        return Limits::max();
    }
    if (rounded <= static_cast<double>(Limits::min())) {
        return Limits::min();
    }
    return static_cast<std::int32_t>(rounded);
}

// At scale 1, a main window at (100, 50) with inner height 800 gives x = 116 - (360 - 144) = -100
// and y = 850 - 300 - 16 = 534.
shell::PhysicalPosition overlay_position(const MainWindowGeometry& main) {
    const double s = main.scale;
    const std::int32_t inset = round_saturating(kInset * s);
    const std::int32_t x = subtract(add(main.x, inset),
                                    subtract(round_saturating(kOverlayWidth * s), round_saturating(kOverlap * s)));
    const std::int32_t y =
        subtract(subtract(add(main.y, main.inner_height), round_saturating(kOverlayHeight * s)), inset);
    return {x, y};
}

}  // namespace desktop
