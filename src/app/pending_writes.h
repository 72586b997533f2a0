#pragma once
// Settings, store entries and the avatar selection are written on the blocking pool, whose
// threads end with the process. Before the program ends or replaces itself with a restart, the
// writes already asked for are let land, one limit for both.

#include <chrono>

namespace app {

inline constexpr std::chrono::seconds kPendingWritesLimit{5};

enum class PendingWritesBefore { exit, restart };

// Waits until no file work is held or queued, or kPendingWritesLimit has passed (then logs that
// settings were still being written). Main thread: the file work never waits for it.
void let_pending_writes_land(PendingWritesBefore moment);

}  // namespace app
