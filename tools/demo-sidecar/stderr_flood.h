#pragma once
// A steady stream of stderr output, for measuring how the parent copes with a chatty sidecar.

#include <cstdint>

namespace demo_sidecar {

// Writes `bytes_per_second` bytes per second to stderr, as lines of 100 printable bytes, in
// bursts every 50 ms, until `stop_fd` becomes readable. Never blocks on a full pipe for long,
// so a stop request is seen promptly even when nobody reads.
void flood_stderr(std::uint64_t bytes_per_second, int stop_fd);

} // namespace demo_sidecar
