#pragma once
// Pseudo-terminal pairs and the shells started on them. Every descriptor made here is
// close-on-exec, so no other child of the program keeps a terminal open and a shell's end is
// always seen on the master side.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace terminal {

struct WindowSize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

struct PtyPair {
    base::UniqueFd master;
    base::UniqueFd slave;  // held until the shell has its own, so the master never sees a hang-up early
};

// A new pair of the given size (pixel sizes 0), the slave in UTF-8 input mode.
base::Result<PtyPair> open_pty(WindowSize size);

// Sets the terminal's size; the kernel tells the foreground programs with SIGWINCH.
base::Status resize_pty(int master, WindowSize size);

struct ShellCommand {
    std::string program;
    std::vector<std::string> arguments;  // after the program's own name
    std::string working_directory;
    std::vector<std::string> environment;  // the whole environment, "NAME=value"
};

// Starts `command` in a session of its own with the pair's slave as its controlling terminal
// and standard streams, no other descriptor, no blocked signal and default signal actions.
// Releases the pair's slave handle afterwards, whatever the outcome.
base::Result<pid_t> spawn_on_pty(PtyPair& pair, const ShellCommand& command);

// Waits for the child and reaps it: its exit code, 128 plus the signal's number when a signal
// ended it, none when waiting failed.
std::optional<std::uint32_t> wait_for_shell(pid_t pid);

}  // namespace terminal
