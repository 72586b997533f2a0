#pragma once
// The program's side of one terminal: the master descriptor, shared by the session's reader
// thread (output) and every caller that types into it (input). Nothing here ever blocks a
// caller: input the terminal cannot take yet is queued and handed over by the reader thread as
// the shell reads, so a large paste neither stalls the caller nor stops output from flowing.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "desktop/terminal_pty.h"

namespace terminal {

// Output is gathered into chunks of at most this many bytes before it is forwarded; a reader
// whose chunk is full stops reading until the sink has taken it, so a shell that prints faster
// than the sink takes its output is held up by the terminal instead of growing the program.
inline constexpr std::size_t kChunkBytes = 256 * 1024;

// Output forwarded and not yet taken by the sink's receiver (the pages) beyond which the reader
// stops reading: what a slow page has still to take stays this small.
inline constexpr std::size_t kUntakenBytes = 4 * 1024 * 1024;

// The longest a gathered byte waits for more output before its chunk is forwarded: well within
// one frame of the screen, so gathering is never seen.
inline constexpr std::chrono::milliseconds kGatherLimit{10};

class PtyChannel {
public:
    // Takes the master (made non-blocking here). Fails when the wake-up descriptor cannot be made.
    static base::Result<std::shared_ptr<PtyChannel>> create(base::UniqueFd master);

    PtyChannel(const PtyChannel&) = delete;
    PtyChannel& operator=(const PtyChannel&) = delete;
    ~PtyChannel() = default;

    // Any thread. Writes what the terminal takes now and queues the rest behind earlier input,
    // in order. Fails with the I/O error's text once writing has failed (including the failure
    // of earlier queued input).
    base::Status write(std::string_view bytes);

    base::Status resize(WindowSize size);

    // Bytes queued and not yet taken by the terminal.
    std::size_t pending_input() const;

    // Any thread: the sink's receiver has taken `bytes` of the output forwarded to it. The pump
    // reads no more while more than kUntakenBytes are forwarded and not taken.
    void output_taken(std::size_t bytes);

    // After this returns no chunk is forwarded any more, and the pump ends soon. Any thread.
    void detach();

    enum class PumpEnd { end_of_input, detached };

    // Runs on the reader thread: forwards the output in chunks to `sink` while attached (the
    // sink runs under the channel's gate, so detach() waits for a chunk being forwarded) and
    // hands queued input over, until the terminal's end of input or detach(). A chunk goes as
    // soon as it is full, the output pauses briefly, or its first byte has waited kGatherLimit;
    // output read before the end of input is forwarded before pump returns.
    PumpEnd pump(const std::function<void(std::string_view chunk)>& sink);

private:
    class Gathered;

    PtyChannel(base::UniqueFd master, base::UniqueFd wake);

    // Under input_mutex_: writes queued input until the terminal stops taking it.
    void flush_queued_locked();
    void wake();
    void drain_wake();
    bool forward(const std::function<void(std::string_view)>& sink, std::string_view chunk);
    // Forwards the gathered output, if any, and empties it; false once detached.
    bool forward_gathered(const std::function<void(std::string_view)>& sink, Gathered& gathered);

    base::UniqueFd master_;
    base::UniqueFd wake_;

    mutable std::mutex input_mutex_;
    std::string queued_;
    std::size_t queued_offset_ = 0;
    std::optional<std::string> write_error_;

    std::mutex gate_;
    bool attached_ = true;
    std::atomic<bool> detached_{false};
    std::atomic<std::size_t> untaken_{0};
};

}  // namespace terminal
