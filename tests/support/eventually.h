#pragma once
// Waiting, by real time, for something another thread or process brings about. The limit only
// guards against a hang: each wait ends as soon as its condition holds.

#include <chrono>
#include <thread>

namespace support {

// The limit of a wait for work that ends on its own (a task, a thread, the main loop's turn):
// only a hang reaches it, so it is long enough for a loaded machine.
inline constexpr std::chrono::seconds kGenerousWait{60};

// Polls `done` until it holds (true) or `limit` has passed (false).
template <class Condition>
bool eventually(Condition done, std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace support
