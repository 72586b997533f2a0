#pragma once
// Spreading periodic work in time, so that many installations do not call a service at once.

#include <chrono>

namespace base {

// A uniform value in [0, 1) with 53 bits of resolution, from a per-thread generator seeded by
// the operating system. Not for secrets.
double random_unit();

// `base` scaled by 0.8 + 0.4 × r, with r limited to [0, 1]: 600 s gives 480 s to 720 s.
std::chrono::nanoseconds jittered(std::chrono::nanoseconds base, double r);

}  // namespace base
