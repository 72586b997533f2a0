#pragma once
// One running shell and the map of them by terminal id.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/terminal_channel.h"

namespace terminal {

struct Session {
    // The terminal's master side: resizing, keystrokes and (shared with the reader thread)
    // output. The terminal closes when the last holder lets go of it.
    std::shared_ptr<PtyChannel> master;
    // The shell; whoever takes the session out of the map kills or waits for it.
    pid_t child = -1;
    // Unique per session in this run of the program, even when an id is reused.
    std::uint64_t generation = 0;
};

using SessionMap = std::map<std::string, Session, std::less<>>;

// The next session's generation: 1 for the first session of the program's run, then 2, ...
std::uint64_t next_generation();

// Removes and returns the session under `id` only when it is the one of `generation`.
std::optional<Session> take_owned_session(SessionMap& sessions, std::string_view id, std::uint64_t generation);

// Ends a session that is no longer in the map: kills the shell, stops its output (so no event
// follows) and releases the terminal, then reaps the shell on a thread of its own.
void stop_session(Session session);

}  // namespace terminal
