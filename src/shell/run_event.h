#pragma once
// Events of the whole application, reported to the run-event callback on the main thread.

#include <optional>

namespace shell {

enum class RunEventKind {
    // exit() was called (or the loop is ending): raised once, before the loop stops. The
    // request is never refused.
    exit_requested,
    // The loop has ended; raised once, right before run() returns.
    exit,
    // The running instance was activated again without arguments (a desktop launcher's
    // activation over D-Bus). A second launch of the program arrives as a second launch
    // instead, with its arguments.
    reopen,
};

struct RunEvent {
    RunEventKind kind;
    // The status the process ends with; set for exit_requested and exit.
    std::optional<int> exit_code;
};

}  // namespace shell
