#pragma once
// Running the default main context (the one answers, signals and completions arrive on) until a
// condition holds, for tests with or without a window.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace support {

// Iterates the main loop until `done` holds; false when `limit` passes first. Never blocks in
// the loop, so conditions on the clock or on other threads are seen too. The default limit is
// generous: a web process started under the sanitizers on a busy machine may take many seconds
// to load its first page, and a condition that holds returns at once anyway.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

// Lets the loop run for a moment, for what must be shown not to happen.
inline void pump_a_little() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

}  // namespace support
