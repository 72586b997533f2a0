#pragma once
// Commands that answer later: the test starts one on its main thread, as the command's row
// does, and drives the loop until the answer comes, from whichever thread it comes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.h"
#include "support/main_loop_pump.h"

namespace browser::test {

// The answer `start` gives to the function it is handed.
template <class T, class Start>
base::Result<T> answer_of(Start start) {
    struct Box {
        std::mutex mutex;
        std::optional<base::Result<T>> answer;
    };
    const auto box = std::make_shared<Box>();
    start([box](base::Result<T> answer) {
        const std::lock_guard lock(box->mutex);
        box->answer.emplace(std::move(answer));
    });
    const auto answered = [&box] {
        const std::lock_guard lock(box->mutex);
        return box->answer.has_value();
    };
    EXPECT_TRUE(support::pump_until(answered, std::chrono::seconds(40)));
    const std::lock_guard lock(box->mutex);
    if (!box->answer) {
        return base::fail("no answer came");
    }
    return std::move(*box->answer);
}

}  // namespace browser::test
