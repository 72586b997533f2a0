#pragma once
// A slow write of one file, as far as the program can tell: this process's atomic writes of
// the file wait while the turn is held, as they would behind a write stuck on a slow disk.
//
//   support::HeldWriteTurn slow(home / "settings.json");
//   ... the program must go on serving while its write of that file waits ...
//   slow.release();
//
// The turn is held on a thread of its own, so that code wrongly waiting for it on the test's
// thread (the main thread, say) is released after a long bound instead of hanging the test,
// which then fails.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/atomic_file.h"

namespace support {

class HeldWriteTurn {
public:
    explicit HeldWriteTurn(std::filesystem::path path) : path_(std::move(path)) {
        holder_ = std::thread([this] {
            const base::KeyedTurns::Guard turn = base::hold_atomic_writes(path_);
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            if (!changed_.wait_for(lock, kBound, [this] { return released_; })) {
                ADD_FAILURE() << "something waited for the held write of " << path_ << " instead of going on";
            }
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    HeldWriteTurn(const HeldWriteTurn&) = delete;
    HeldWriteTurn& operator=(const HeldWriteTurn&) = delete;
    ~HeldWriteTurn() { release(); }

    // Lets the waiting writes go, in the order they came.
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (holder_.joinable()) {
            holder_.join();
        }
    }

private:
    static constexpr std::chrono::seconds kBound{45};

    std::filesystem::path path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread holder_;
};

}  // namespace support
