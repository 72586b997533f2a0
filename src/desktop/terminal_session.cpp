#include "desktop/terminal_session.h"

#include <signal.h>

#include <atomic>

#include "base/log.h"
#include "base/thread.h"
#include "desktop/terminal_pty.h"

namespace terminal {
namespace {

std::atomic<std::uint64_t> next_generation_value{1};

}  // namespace

std::uint64_t next_generation() { return next_generation_value.fetch_add(1); }

std::optional<Session> take_owned_session(SessionMap& sessions, std::string_view id, std::uint64_t generation) {
    const auto found = sessions.find(id);
    if (found == sessions.end() || found->second.generation != generation) {
        return std::nullopt;
    }
    Session taken = std::move(found->second);
    sessions.erase(found);
    return taken;
}

void stop_session(Session session) {
    if (session.master) {
        session.master->detach();
        session.master.reset();
    }
    // The session's map entry is gone, so nobody else waits for this pid: it cannot have been
    // reaped and reused yet.
    if (session.child <= 0) {
        return;
    }
    (void)::kill(session.child, SIGKILL);
    const pid_t child = session.child;
    auto reaper = base::start_thread("terminal-reaper", [child] { (void)wait_for_shell(child); });
    if (!reaper) {
        // Killed, so this wait is short; better than leaving a zombie behind.
        base::log::warn("desktop", "could not start a terminal reaper: {}", reaper.error());
        (void)wait_for_shell(child);
    }
}

}  // namespace terminal
