#pragma once
// Child processes, started from an argument vector (never through a shell). The child gets
// only the descriptors it is given: 0, 1 and 2 as asked, every other one is closed in it. It
// starts with no blocked signal and with the signal actions asked for at their default,
// whatever this process chose for itself.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace base {

enum class Stdio {
    inherit,  // the child shares this process's descriptor
    null,     // /dev/null
    pipe,     // a pipe whose other end this process keeps
};

// The child's session.
enum class Session {
    inherit,          // this process's session and controlling terminal
    // A new session the child leads, with the terminal of `SpawnOptions::terminal` as its
    // controlling terminal and as its descriptors 0, 1 and 2 (the Stdio modes do not apply).
    terminal_leader,
};

// Which signal actions the child starts at their default.
enum class SignalDefaults {
    pipe,  // SIGPIPE; a signal this process ignores otherwise stays ignored in the child
    all,   // every signal, as a shell on a terminal expects
};

struct SpawnOptions {
    // argv[0] is the program: a path, or with `search_path` a name looked up on PATH.
    std::vector<std::string> argv{};
    bool search_path = false;
    // The child's whole environment as "NAME=value" entries; this process's when absent.
    std::optional<std::vector<std::string>> environment{};
    std::optional<std::filesystem::path> working_directory{};
    Stdio stdin_mode = Stdio::null;
    Stdio stdout_mode = Stdio::inherit;
    Stdio stderr_mode = Stdio::inherit;
    // The child leads a process group of its own, so one signal to the group reaches whatever
    // it starts in turn. A session leader always does.
    bool new_process_group = false;
    Session session = Session::inherit;
    // For Session::terminal_leader: a descriptor of the terminal, such as a pseudo-terminal's
    // follower side. The child opens the same terminal anew; this descriptor stays out of it.
    int terminal = -1;
    SignalDefaults signal_defaults = SignalDefaults::pipe;
};

// How a child ended.
struct ExitStatus {
    std::optional<int> code;    // when it exited
    std::optional<int> signal;  // when a signal ended it

    bool success() const { return code == 0; }
};

// A started child. Its pipe ends are owned here and close-on-exec; the child is not reaped
// automatically: call wait() or try_wait(), or the owner of the pid must.
class Child {
public:
    pid_t pid() const { return pid_; }

    // This process's ends of the pipes asked for (invalid otherwise). They may be moved out.
    UniqueFd stdin_pipe;
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;

private:
    friend std::expected<Child, int> try_spawn(const SpawnOptions& options);
    pid_t pid_ = -1;
};

// Starts the child. Fails with "could not start {program}: {reason}".
Result<Child> spawn(const SpawnOptions& options);

// Starts the child; on failure the system's error number, for callers that word the message
// themselves (base/os_error.h turns it into text).
std::expected<Child, int> try_spawn(const SpawnOptions& options);

// Waits for the child with this pid and reaps it.
Result<ExitStatus> wait_for_exit(pid_t pid);

// Reaps the child when it has ended; nothing while it runs.
Result<std::optional<ExitStatus>> try_wait(pid_t pid);

// How the child ended, once it has, without reaping it: it stays a zombie, so its process id
// (and the id of the process group it leads) cannot pass to another process until someone
// reaps it. Nothing while it runs.
Result<std::optional<ExitStatus>> peek_exit(pid_t pid);

// Blocks until the child has ended and tells how, without reaping it (see peek_exit).
Result<ExitStatus> wait_for_end_unreaped(pid_t pid);

// This program's own executable as /proc/self/exe named it at the first call (the program makes
// that call first thing in main), or the system's text for the failure. The path stays the one
// the program was started from when an update in place replaces the install folder under it:
// the relaunch, the sidecar and the resources then find the new version there.
Result<std::filesystem::path> current_executable_path();

// What a finished command printed.
struct CommandOutput {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs a command to its end, capturing its standard output and standard error (each capped at
// `max_output` bytes; the rest is read and dropped so the child never blocks on a full pipe).
Result<CommandOutput> run_command(SpawnOptions options, std::size_t max_output = 1024 * 1024);

}  // namespace base
