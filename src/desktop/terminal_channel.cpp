#include "desktop/terminal_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/os_error.h"

namespace terminal {
namespace {

// Reads per wake-up before queued input gets its turn again, so a shell that prints without
// pause cannot starve the keystrokes that would stop it.
constexpr int kReadsPerRound = 16;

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

bool PtyChannel::forward(const std::function<void(std::string_view)>& sink, std::string_view chunk) {
    std::lock_guard lock(gate_);
    if (!attached_) {
        return false;
    }
    sink(chunk);
    return true;
}

PtyChannel::PumpEnd PtyChannel::pump(const std::function<void(std::string_view chunk)>& sink) {
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        const bool has_input = pending_input() > 0;
        std::array<pollfd, 2> watched{{
            {master_.get(), static_cast<short>(POLLIN | (has_input ? POLLOUT : 0)), 0},
            {wake_.get(), POLLIN, 0},
        }};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return PumpEnd::end_of_input;
        }
        if (watched[1].revents != 0) {
            drain_wake();
        }
        if (detached_) {
            return PumpEnd::detached;
        }
        const short events = watched[0].revents;
        if ((events & POLLNVAL) != 0) {
            return PumpEnd::end_of_input;
        }
        if ((events & POLLOUT) != 0) {
            std::lock_guard lock(input_mutex_);
            flush_queued_locked();
        }
        if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        for (int round = 0; round < kReadsPerRound;) {
            const ssize_t got = ::read(master_.get(), buffer.data(), buffer.size());
            if (got > 0) {
                if (!forward(sink, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
                    return PumpEnd::detached;
                }
                // A short read took all there was: asking again would only hear EAGAIN.
                if (static_cast<std::size_t>(got) < buffer.size()) {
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
                    return PumpEnd::end_of_input;
                }
                break;
            }
            // 0 bytes, or EIO once every holder of the terminal has closed it.
            return PumpEnd::end_of_input;
        }
    }
}

}  // namespace terminal
