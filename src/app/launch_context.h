#pragma once
// Where the program was launched from, and the top of the source repository around it: the
// backend sidecar works in that folder.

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

// The workspace root for `launch_dir`: git's answer, trimmed, when git ran, exited with 0 and
// printed something; else launch_dir.
std::string workspace_root_for(const std::string& launch_dir);

}  // namespace app
