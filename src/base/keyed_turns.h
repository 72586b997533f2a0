#pragma once
// Turns taken per key: callers of one key are served first come, first served, and callers of
// different keys never wait for each other. For work on files named by their paths, where two
// writers of one file must not overlap but writers of two files must not hold each other up.
//
//   const auto turn = turns.lock(path.native());         // blocks behind earlier callers of path
//   turns.lock_async(path.native(), [](base::KeyedTurns::Guard turn) {
//       pool.spawn_blocking([turn = std::move(turn)] { write(); });  // released at the end
//   });
//
// A key's bookkeeping exists only while someone holds or waits for its turn, so any number of
// keys may pass through.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/async_mutex.h"

namespace base {

class KeyedTurns {
    struct Entry;

public:
    // Holds one key's turn until destroyed (or moved from); may be released on another thread
    // than the one that took it. Move-only.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              entry_(std::move(other.entry_)),
              turn_(std::exchange(other.turn_, std::nullopt)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

    private:
        friend class KeyedTurns;
        Guard(KeyedTurns* owner, std::shared_ptr<Entry> entry, AsyncMutex::Guard turn)
            : owner_(owner), entry_(std::move(entry)), turn_(std::move(turn)) {}
        void release();

        KeyedTurns* owner_ = nullptr;
        std::shared_ptr<Entry> entry_;
        std::optional<AsyncMutex::Guard> turn_;
    };

    KeyedTurns() = default;
    KeyedTurns(const KeyedTurns&) = delete;
    KeyedTurns& operator=(const KeyedTurns&) = delete;
    // Every guard must be gone by then.
    ~KeyedTurns() = default;

    // Waits for `key`'s turn behind everyone who asked for it before.
    [[nodiscard]] Guard lock(const std::string& key);

    using Continuation = std::move_only_function<void(Guard)>;

    // Queues behind everyone who asked for `key` before and returns at once; `on_turn` gets the
    // guard when the turn comes, here or inside the release of the previous holder, so it must
    // be short (AsyncMutex::lock_async).
    void lock_async(const std::string& key, Continuation on_turn);

    // Keys held or waited for now (for diagnostics and tests).
    std::size_t keys() const;

    // Waits until no key is held or waited for, or `limit` has passed; true when none is. For
    // the end of the run, so that work already asked for is not cut off by the process's exit.
    bool wait_until_idle(std::chrono::steady_clock::duration limit) const;

private:
    struct Entry {
        std::string key;
        AsyncMutex turns;
        std::size_t users = 0;  // holders and waiters, counted under the map's lock
    };

    std::shared_ptr<Entry> enter(const std::string& key);
    void leave(const std::shared_ptr<Entry>& entry);

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace base
