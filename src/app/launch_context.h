#pragma once
// Where the program was launched from, and the top of the source repository around it: the
// backend sidecar works in that folder.

#include <functional>
#include <memory>
#include <string>

namespace app {

struct LaunchContext {
    // The current working directory at start ("." when it cannot be read), invalid UTF-8 replaced.
    std::string launch_dir;
    // The repository's top folder as `git rev-parse --show-toplevel` tells it, else launch_dir.
    std::string workspace_root;
};

// Reads the current directory and asks git (looked up on PATH) for the repository around it.
// Never fails: whatever goes wrong leaves the workspace root at the launch directory.
LaunchContext read_launch_context();

// The launch context while git is asked on a thread of its own, so that start-up goes on
// while git runs. The launch directory is read at once; `wait` (main thread, any number of
// times) returns once the workspace root is known: nothing may read `context` before.
struct LaunchContextLookup {
    std::shared_ptr<LaunchContext> context;
    std::function<void()> wait;
};
LaunchContextLookup start_launch_context_lookup();

// The workspace root for `launch_dir`: git's answer, trimmed, when git ran, exited with 0 and
// printed something; else launch_dir.
std::string workspace_root_for(const std::string& launch_dir);

}  // namespace app
