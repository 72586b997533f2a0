/*
 * Supplies a random fraction and a separate, deterministic scaling of a duration by such a
 * fraction, so callers choose where the fraction comes from.
 */
#include "base/jitter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace base {

double random_unit() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    const std::uint64_t bits = generator();
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so rounding can't push the
    // result up to 1.
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

std::chrono::nanoseconds jittered(std::chrono::nanoseconds base, double r) {
    // NaN compares false both ways; it counts as 0 like anything below the range.
    const double unit = r > 1.0 ? 1.0 : (r > 0.0 ? r : 0.0);
    const double seconds = std::chrono::duration<double>(base).count() * (0.8 + 0.4 * unit);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

}  // namespace base
