#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/os_error.h"

extern char** environ;

namespace base {
namespace {

std::string os_error(int error) { return std::strerror(error); }

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Arranges descriptor `target` (0, 1 or 2) of the child; for a pipe, `ours` receives this
// process's end and `theirs` the end that is handed over (closed here after the spawn).
int arrange(SpawnActions& spawn, Stdio mode, int target, UniqueFd& ours, UniqueFd& theirs) {
    switch (mode) {
        case Stdio::inherit:
            return 0;
        case Stdio::null:
            return posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null",
                                                    target == 0 ? O_RDONLY : O_WRONLY, 0);
        case Stdio::pipe: {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                return errno;
            }
            // The child reads its stdin from the read end and writes its output to the write end.
            const bool child_reads = target == 0;
            ours.reset(child_reads ? ends[1] : ends[0]);
            theirs.reset(child_reads ? ends[0] : ends[1]);
            // dup2 clears close-on-exec on the child's copy only.
            return posix_spawn_file_actions_adddup2(&spawn.actions, theirs.get(), target);
        }
    }
    return EINVAL;
}

// Makes the child the leader of a new session on the terminal that `terminal` is open on, with
// the terminal as its 0, 1 and 2. posix_spawn makes the new session before it runs the file
// actions, and a session leader that opens a terminal without O_NOCTTY takes it as its
// controlling terminal. `name` holds the terminal's path for as long as the actions live.
int arrange_terminal(SpawnActions& spawn, int terminal, std::array<char, 128>& name) {
    if (int error = ::ttyname_r(terminal, name.data(), name.size())) {
        return error;
    }
    if (int error = posix_spawn_file_actions_addopen(&spawn.actions, 0, name.data(), O_RDWR, 0)) {
        return error;
    }
    for (int target : {1, 2}) {
        if (int error = posix_spawn_file_actions_adddup2(&spawn.actions, 0, target)) {
            return error;
        }
    }
    return 0;
}

ExitStatus decode_status(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

// The status waitid reports for an ended child.
ExitStatus decode_info(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.code = info.si_status;
    } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        status.signal = info.si_status;
    }
    return status;
}

// waitid on one child, never reaping it; `more` adds WNOHANG for a poll. None while the child
// runs (polls only).
Result<std::optional<ExitStatus>> wait_unreaped(pid_t pid, int more) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | more) != 0) {
        if (errno != EINTR) {
            return fail(fmt::format("could not wait for process {}: {}", pid, os_error(errno)));
        }
    }
    // With WNOHANG and nothing to report, waitid leaves the zeroed si_pid as it was.
    if (info.si_pid == 0) {
        return std::optional<ExitStatus>();
    }
    return std::optional<ExitStatus>(decode_info(info));
}

// What the kernel says the running image was started from.
Result<std::filesystem::path> read_executable_path() {
    constexpr std::string_view kDeletedMarker = " (deleted)";
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return fail(os_error_text(error.value()));
    }
    const std::string& text = path.native();
    if (text.ends_with(kDeletedMarker) && !std::filesystem::exists(path, error)) {
        path = std::filesystem::path(text.substr(0, text.size() - kDeletedMarker.size()));
    }
    return path;
}

}  // namespace

Result<Child> spawn(const SpawnOptions& options) {
    if (options.argv.empty()) {
        return fail("could not start a program: no program was named");
    }
    auto child = try_spawn(options);
    if (!child) {
        return fail(fmt::format("could not start {}: {}", options.argv.front(), os_error(child.error())));
    }
    return std::move(*child);
}

std::expected<Child, int> try_spawn(const SpawnOptions& options) {
    if (options.argv.empty()) {
        return std::unexpected(EINVAL);
    }
    const std::string& program = options.argv.front();
    const auto failed = [](int error) { return std::unexpected(error); };

    SpawnActions spawn;
    Child child;
    std::array<UniqueFd, 3> handed_over;
    std::array<char, 128> terminal_name{};
    const bool new_session = options.session == Session::terminal_leader;
    if (new_session) {
        if (int error = arrange_terminal(spawn, options.terminal, terminal_name)) {
            return failed(error);
        }
    } else {
        if (int error = arrange(spawn, options.stdin_mode, 0, child.stdin_pipe, handed_over[0])) {
            return failed(error);
        }
        if (int error = arrange(spawn, options.stdout_mode, 1, child.stdout_pipe, handed_over[1])) {
            return failed(error);
        }
        if (int error = arrange(spawn, options.stderr_mode, 2, child.stderr_pipe, handed_over[2])) {
            return failed(error);
        }
    }
    // Whatever else is open here, even a descriptor some library forgot to mark close-on-exec,
    // stays out of the child.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3)) {
        return failed(error);
    }
    if (options.working_directory) {
        if (int error = posix_spawn_file_actions_addchdir_np(&spawn.actions,
                                                             options.working_directory->c_str())) {
            return failed(error);
        }
    }
    // The child starts with no blocked signals and the default action for the signals asked
    // for (SIGPIPE above all, which this program ignores for itself).
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    if (options.signal_defaults == SignalDefaults::all) {
        sigfillset(&defaults);
    } else {
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
    }
    posix_spawnattr_setsigmask(&spawn.attributes, &empty);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) {
        // A session leader leads its own process group too; asking for one more would fail.
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.new_process_group) {
        posix_spawnattr_setpgroup(&spawn.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&spawn.attributes, flags);

    std::vector<char*> argv;
    argv.reserve(options.argv.size() + 1);
    for (const std::string& item : options.argv) {
        argv.push_back(const_cast<char*>(item.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> env;
    char** envp = environ;
    if (options.environment) {
        env.reserve(options.environment->size() + 1);
        for (const std::string& entry : *options.environment) {
            env.push_back(const_cast<char*>(entry.c_str()));
        }
        env.push_back(nullptr);
        envp = env.data();
    }

    pid_t pid = -1;
    const int error = options.search_path
                          ? posix_spawnp(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                                         argv.data(), envp)
                          : posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                                        argv.data(), envp);
    if (error != 0) {
        return failed(error);
    }
    child.pid_ = pid;
    return child;
}

Result<std::filesystem::path> current_executable_path() {
    // Read once: after an update exchanged the install folder, the kernel names the running
    // image by the old tree's staging name, which is removed, while the path read at the start
    // holds the new program, its sidecar and its resources.
    static const Result<std::filesystem::path> recorded = read_executable_path();
    return recorded;
}

Result<ExitStatus> wait_for_exit(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            return fail(fmt::format("could not wait for process {}: {}", pid, os_error(errno)));
        }
    }
    return decode_status(raw);
}

Result<std::optional<ExitStatus>> try_wait(pid_t pid) {
    int raw = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid, &raw, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        return fail(fmt::format("could not wait for process {}: {}", pid, os_error(errno)));
    }
    if (reaped == 0) {
        return std::optional<ExitStatus>();
    }
    return std::optional<ExitStatus>(decode_status(raw));
}

Result<std::optional<ExitStatus>> peek_exit(pid_t pid) { return wait_unreaped(pid, WNOHANG); }

Result<ExitStatus> wait_for_end_unreaped(pid_t pid) {
    for (;;) {
        auto ended = wait_unreaped(pid, 0);
        if (!ended) {
            return fail(ended.error());
        }
        if (*ended) {
            return **ended;
        }
    }
}

Result<CommandOutput> run_command(SpawnOptions options, std::size_t max_output) {
    options.stdout_mode = Stdio::pipe;
    options.stderr_mode = Stdio::pipe;
    auto child = spawn(options);
    if (!child) {
        return fail(child.error());
    }
    CommandOutput output;
    std::array<pollfd, 2> streams{{{child->stdout_pipe.get(), POLLIN, 0},
                                   {child->stderr_pipe.get(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&output.stdout_text, &output.stderr_text};
    char buffer[16384];
    // Both pipes are drained together, so a child that fills one while we wait on the other
    // never blocks.
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        if (::poll(streams.data(), streams.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                streams[i].fd = -1;  // poll skips negative descriptors
                continue;
            }
            const std::size_t room = max_output - std::min(max_output, sinks[i]->size());
            sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(got)));
        }
    }
    auto status = wait_for_exit(child->pid());
    if (!status) {
        return fail(status.error());
    }
    output.status = *status;
    return output;
}

}  // namespace base
