#pragma once
// A task runtime of a test's own: one worker and a blocking pool of a few threads, so that a
// test can run out of threads on purpose, or shut the runtime down.

#include <cstddef>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "base/runtime.h"

namespace support {

// Null, with the test failed, when the runtime cannot start.
inline std::unique_ptr<base::Runtime> small_runtime(std::size_t blocking_threads = 1) {
    auto created = base::Runtime::create({.name = "test", .workers = 1, .max_blocking_threads = blocking_threads});
    EXPECT_TRUE(created.has_value()) << created.error();
    return created ? std::move(*created) : nullptr;
}

}  // namespace support
