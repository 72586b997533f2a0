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
    {
        std::lock_guard lock(mutex_);
        ++now_serving_;
    }
    // Every waiter checks whether the new number is its own ticket.
    turn_changed_.notify_all();
}

}  // namespace base
