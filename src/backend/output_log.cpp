/*
 * Passes sidecar output to the program's log through a rate limiter. line() shortens and escapes,
 * note() goes straight to write(), and both spend one budget. The count of refused messages is
 * logged before the next admitted one, or by the destructor.
 */
#include "backend/output_log.h"

#include <fmt/format.h>

#include "backend/log_target.h"
#include "base/text.h"

namespace backend {
namespace {

// At most `limit` bytes of `text`, ending on a whole character.
std::string_view head_of(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // Bytes of the form 10xxxxxx continue a UTF-8 character: with limit 4 and a three-byte
    // character at 2 to 4, end steps back to 2.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace

// One second over 20 lines is 50 ms; it is converted before dividing because whole seconds would
// divide to 0.
OutputLog::OutputLog(base::log::Level level, std::string_view stream, base::Clock& clock)
    : level_(level),
      stream_(stream),
      limiter_(std::chrono::duration_cast<base::Clock::Duration>(std::chrono::seconds(1)) / lines_per_second,
               burst_lines, clock) {}

OutputLog::~OutputLog() { note_skipped(limiter_.take_skipped()); }

void OutputLog::line(std::string_view line) {
    const std::string_view head = head_of(line, max_logged_bytes);
    if (head.size() == line.size()) {
        write(base::text::escape_controls(line));
    } else {
        // The count is of raw bytes, taken before escaping.
        write(fmt::format("{} … ({} more bytes)", base::text::escape_controls(head), line.size() - head.size()));
    }
}

void OutputLog::note(std::string_view message) { write(message); }

void OutputLog::write(std::string_view message) {
    // A record the level filters out would not reach the log anyway: it spends no budget.
    if (!base::log::enabled(level_)) {
        return;
    }
    const auto admission = limiter_.admit();
    if (!admission.log) {
        return;
    }
    note_skipped(admission.skipped_before);
    base::log::write(level_, kLogTarget, message);
}

// Writes past the limiter, so the note itself spends no budget.
void OutputLog::note_skipped(std::uint64_t skipped) {
    if (skipped > 0) {
        base::log::write(level_, kLogTarget,
                         fmt::format("left {} lines of the sidecar's {} out of the log (over {} lines a second)",
                                     skipped, stream_, lines_per_second));
    }
}

}  // namespace backend
