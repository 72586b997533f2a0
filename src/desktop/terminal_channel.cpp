#include "desktop/terminal_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "base/os_error.h"

namespace terminal {
namespace {

// Reads per wake-up before queued input gets its turn again, so a shell that prints without
// pause cannot starve the keystrokes that would stop it.
constexpr int kReadsPerRound = 16;

using Clock = std::chrono::steady_clock;

// Queued input is compacted once this much of its front has been written.
constexpr std::size_t kCompactAfter = 1 << 20;

}  // namespace

base::Result<std::shared_ptr<PtyChannel>> PtyChannel::create(base::UniqueFd master) {
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return base::fail("could not open a pseudo-terminal: " + base::os_error_text(errno));
    }
    base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        return base::fail("could not open a pseudo-terminal: " + base::os_error_text(errno));
    }
    return std::shared_ptr<PtyChannel>(new PtyChannel(std::move(master), std::move(wake)));
}

PtyChannel::PtyChannel(base::UniqueFd master, base::UniqueFd wake)
    : master_(std::move(master)), wake_(std::move(wake)) {}

base::Status PtyChannel::write(std::string_view bytes) {
    std::lock_guard lock(input_mutex_);
    if (write_error_) {
        return base::fail(*write_error_);
    }
    if (bytes.empty()) {
        return {};
    }
    const bool was_idle = queued_offset_ == queued_.size();
    queued_.append(bytes);
    flush_queued_locked();
    if (write_error_) {
        return base::fail(*write_error_);
    }
    // The reader thread only watches for room in the terminal while input is queued.
    if (was_idle && queued_offset_ < queued_.size()) {
        wake();
    }
    return {};
}

void PtyChannel::flush_queued_locked() {
    while (queued_offset_ < queued_.size()) {
        const ssize_t written =
            ::write(master_.get(), queued_.data() + queued_offset_, queued_.size() - queued_offset_);
        if (written > 0) {
            queued_offset_ += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        write_error_ = base::os_error_text(written < 0 ? errno : EIO);
        queued_.clear();
        queued_offset_ = 0;
        return;
    }
    if (queued_offset_ == queued_.size()) {
        queued_.clear();
        queued_offset_ = 0;
    } else if (queued_offset_ >= kCompactAfter) {
        queued_.erase(0, queued_offset_);
        queued_offset_ = 0;
    }
}

base::Status PtyChannel::resize(WindowSize size) { return resize_pty(master_.get(), size); }

std::size_t PtyChannel::pending_input() const {
    std::lock_guard lock(input_mutex_);
    return queued_.size() - queued_offset_;
}

void PtyChannel::detach() {
    {
        std::lock_guard lock(gate_);
        attached_ = false;
    }
    detached_ = true;
    wake();
}

void PtyChannel::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    (void)!::write(wake_.get(), &one, sizeof one);
}

void PtyChannel::drain_wake() {
    std::uint64_t count = 0;
    (void)!::read(wake_.get(), &count, sizeof count);
}

void PtyChannel::output_taken(std::size_t bytes) {
    std::size_t before = untaken_.load();
    while (!untaken_.compare_exchange_weak(before, before - std::min(before, bytes))) {
    }
    if (before > kUntakenBytes && before - std::min(before, bytes) <= kUntakenBytes) {
        wake();
    }
}

bool PtyChannel::forward(const std::function<void(std::string_view)>& sink, std::string_view chunk) {
    std::lock_guard lock(gate_);
    if (!attached_) {
        return false;
    }
    untaken_ += chunk.size();
    sink(chunk);
    return true;
}

// Output read from the terminal and not yet forwarded, with the times that decide when it goes.
class PtyChannel::Gathered {
public:
    Gathered() : buffer_(kChunkBytes) {}

    char* room() { return buffer_.data() + used_; }
    std::size_t room_size() const { return buffer_.size() - used_; }
    bool empty() const { return used_ == 0; }
    bool full() const { return used_ == buffer_.size(); }
    std::string_view bytes() const { return {buffer_.data(), used_}; }

    void took(std::size_t count, Clock::time_point now) {
        if (used_ == 0) {
            oldest_ = now;
        }
        used_ += count;
        latest_ = now;
    }
    void clear() { used_ = 0; }

    // When the chunk goes although it is not full: once the output has paused, or once its
    // first byte has waited long enough.
    Clock::time_point due() const { return std::min(oldest_ + kGatherLimit, latest_ + kPause); }

    // How long poll may wait: without end while nothing is gathered, else until the chunk is due.
    std::optional<timespec> wait() const {
        if (empty()) {
            return std::nullopt;
        }
        const auto left = std::max(Clock::duration::zero(), due() - Clock::now());
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        return timespec{.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000),
                        .tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000)};
    }

private:
    // Output that keeps flowing arrives again within microseconds; this long a silence means the
    // program is waiting, so what it printed should be seen now.
    static constexpr std::chrono::microseconds kPause{1500};

    std::vector<char> buffer_;
    std::size_t used_ = 0;
    Clock::time_point oldest_;
    Clock::time_point latest_;
};

bool PtyChannel::forward_gathered(const std::function<void(std::string_view)>& sink, Gathered& gathered) {
    if (gathered.empty()) {
        return true;
    }
    const bool forwarded = forward(sink, gathered.bytes());
    gathered.clear();
    return forwarded;
}

PtyChannel::PumpEnd PtyChannel::pump(const std::function<void(std::string_view chunk)>& sink) {
    Gathered gathered;
    // Output already read is the shell's last word: it reaches the pages before the end does.
    const auto end_of_input = [&] {
        return forward_gathered(sink, gathered) ? PumpEnd::end_of_input : PumpEnd::detached;
    };
    for (;;) {
        const bool has_input = pending_input() > 0;
        // While the receiver lags, the output waits in the terminal, and the shell with it.
        const bool may_read = untaken_.load() <= kUntakenBytes;
        std::array<pollfd, 2> watched{{
            {may_read || has_input ? master_.get() : -1,
             static_cast<short>((may_read ? POLLIN : 0) | (has_input ? POLLOUT : 0)), 0},
            {wake_.get(), POLLIN, 0},
        }};
        const std::optional<timespec> wait = gathered.wait();
        const int ready = ::ppoll(watched.data(), watched.size(), wait ? &*wait : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return end_of_input();
        }
        if (watched[1].revents != 0) {
            drain_wake();
        }
        if (detached_) {
            return PumpEnd::detached;
        }
        const short events = watched[0].revents;
        if ((events & POLLNVAL) != 0) {
            return end_of_input();
        }
        if ((events & POLLOUT) != 0) {
            std::lock_guard lock(input_mutex_);
            flush_queued_locked();
        }
        if (may_read && (events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            for (int round = 0; round < kReadsPerRound && untaken_.load() <= kUntakenBytes;) {
                const std::size_t asked = gathered.room_size();
                const ssize_t got = ::read(master_.get(), gathered.room(), asked);
                if (got > 0) {
                    gathered.took(static_cast<std::size_t>(got), Clock::now());
                    if (gathered.full() && !forward_gathered(sink, gathered)) {
                        return PumpEnd::detached;
                    }
                    // A short read took all there was: asking again would only hear EAGAIN.
                    if (static_cast<std::size_t>(got) < asked) {
                        break;
                    }
                    ++round;
                    continue;
                }
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // Hung up with nothing left to read: the last holder of the terminal is gone.
                    if ((events & POLLIN) == 0) {
                        return end_of_input();
                    }
                    break;
                }
                // 0 bytes, or EIO once every holder of the terminal has closed it.
                return end_of_input();
            }
        }
        if (!gathered.empty() && Clock::now() >= gathered.due() && !forward_gathered(sink, gathered)) {
            return PumpEnd::detached;
        }
    }
}

}  // namespace terminal
