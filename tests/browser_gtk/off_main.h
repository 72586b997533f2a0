#pragma once
// Commands that wait for the main thread run on a thread of their own in tests, as the command's
// task does, while the test's main thread drives the loop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/application_harness.h"

namespace browser::test {

// Runs `call` on a thread of its own and drives the main loop until it returns.
template <class Call>
auto off_main(Call call) -> std::invoke_result_t<Call&> {
    std::optional<std::invoke_result_t<Call&>> outcome;
    std::atomic<bool> finished{false};
    std::jthread task([&] {
        outcome.emplace(call());
        finished = true;
    });
    EXPECT_TRUE(support::pump_until([&] { return finished.load(); }, std::chrono::seconds(40)));
    task.join();
    return std::move(*outcome);
}

}  // namespace browser::test
