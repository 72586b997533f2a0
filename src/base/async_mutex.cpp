#include "base/async_mutex.h"

namespace base {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        if (owner_ != nullptr) {
            owner_->unlock();
        }
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    if (owner_ != nullptr) {
        owner_->unlock();
    }
}

AsyncMutex::Guard AsyncMutex::lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(lock, [&] { return now_serving_ == ticket; });
    return Guard(this);
}

void AsyncMutex::lock_async(Continuation on_turn) {
    if (!on_turn) {
        return;  // nobody to hand a turn to: taking a ticket would stop the queue for good
    }
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        if (now_serving_ != ticket) {
            continuations_.emplace(ticket, std::move(on_turn));
            return;
        }
    }
    on_turn(Guard(this));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (next_ticket_ != now_serving_) {
        return std::nullopt;
    }
    ++next_ticket_;
    return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
    std::lock_guard lock(mutex_);
    const std::uint64_t queued = next_ticket_ - now_serving_;
    return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);  // minus the holder
}

void AsyncMutex::unlock() {
    Continuation next;
    {
        std::lock_guard lock(mutex_);
        ++now_serving_;
        if (const auto found = continuations_.find(now_serving_); found != continuations_.end()) {
            next = std::move(found->second);
            continuations_.erase(found);
        }
    }
    if (next) {
        next(Guard(this));  // outside the lock: the continuation may release the guard at once
        return;
    }
    // Every blocked waiter checks whether the new number is its own ticket.
    turn_changed_.notify_all();
}

}  // namespace base
