/*
 * Gives each key its own queue of turns, held in a map entry that counts its users. A caller is
 * counted before it queues and uncounted after its turn is given up, so the entry stays in the map
 * while anyone holds or waits. The mutex guards the map and the counts and is not held while
 * waiting for a turn.
 */
#include "base/keyed_turns.h"

#include <utility>

namespace base {

KeyedTurns::Guard& KeyedTurns::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // The turn held so far is given up before the new one is taken over.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        entry_ = std::move(other.entry_);
        turn_ = std::exchange(other.turn_, std::nullopt);
    }
    return *this;
}

void KeyedTurns::Guard::release() {
    if (owner_ == nullptr) {
        return;
    }
    // The turn first: the next caller of the key may start inside this reset. The entry is
    // forgotten only once nobody holds or waits for it any more.
    turn_.reset();
    // Clearing owner_ makes a second release do nothing.
    std::exchange(owner_, nullptr)->leave(entry_);
    entry_.reset();
}

std::shared_ptr<KeyedTurns::Entry> KeyedTurns::enter(const std::string& key) {
    const std::lock_guard lock(mutex_);
    auto& entry = entries_[key];
    if (!entry) {
        entry = std::make_shared<Entry>();
        entry->key = key;
    }
    ++entry->users;
    return entry;
}

void KeyedTurns::leave(const std::shared_ptr<Entry>& entry) {
    const std::lock_guard lock(mutex_);
    if (--entry->users == 0) {
        // The caller's shared_ptr keeps the entry, and so this key, alive through the erase.
        entries_.erase(entry->key);
        if (entries_.empty()) {
            idle_.notify_all();
        }
    }
}

KeyedTurns::Guard KeyedTurns::lock(const std::string& key) {
    auto entry = enter(key);
    AsyncMutex::Guard turn = entry->turns.lock();
    return Guard(this, std::move(entry), std::move(turn));
}

void KeyedTurns::lock_async(const std::string& key, Continuation on_turn) {
    if (!on_turn) {
        return;
    }
    auto entry = enter(key);
    // Taken first, because the capture below moves `entry` away.
    AsyncMutex& turns = entry->turns;
    turns.lock_async([this, entry = std::move(entry), on_turn = std::move(on_turn)](AsyncMutex::Guard turn) mutable {
        on_turn(Guard(this, std::move(entry), std::move(turn)));
    });
}

std::size_t KeyedTurns::keys() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

bool KeyedTurns::wait_until_idle(std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return entries_.empty(); });
}

}  // namespace base
