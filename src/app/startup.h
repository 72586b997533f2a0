#pragma once
// The process's start-up sequence, from the single-instance hand-off to the window shell's
// event loop, and the end of the process after it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/run_events.h"
#include "app/setup.h"
#include "shell/application.h"

namespace app {

// Runs the program with its command line (program name first) and returns the exit status.
// A second launch hands its arguments to the running instance and returns 0 at once. A run
// ended by a termination signal ends the process by that same signal instead of returning.
int run(std::vector<std::string> arguments);

// How a run of the program ended.
struct RunOutcome {
    int status = 0;
    // The termination signal that quit the run, if one did.
    std::optional<int> signal;
};

// run() without the end: everything of the run is released when it returns.
RunOutcome run_program(std::vector<std::string> arguments);

// What the run and window events do with the program's records: close the terminal sessions
// and stop the sidecar at exit, spaced update checks when the main window gains focus.
EventServices program_event_services(shell::Application& app, const Program& program,
                                     const std::filesystem::path& home);

// Ends the process by `signal` with the signal's default action, as if it had never been
// caught, after flushing the log; 128 + `signal` as exit status for a signal that would not
// end it. Never returns.
[[noreturn]] void end_process_by_signal(int signal);

}  // namespace app
