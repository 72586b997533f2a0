#include "desktop/terminal_pty.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <array>
#include <cerrno>

#include "base/os_error.h"

namespace terminal {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::unexpected<std::string> pty_failure(int error) {
    return base::fail("could not open a pseudo-terminal: " + base::os_error_text(error));
}

winsize to_winsize(WindowSize size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    return ws;
}

// The steps that make the child a terminal's session leader, in the order they run in it:
// posix_spawn makes the new session before it runs the file actions, and a session leader
// that opens a terminal without O_NOCTTY takes it as its controlling terminal.
int arrange_child(SpawnSetup& setup, const PtyPair& pair, const ShellCommand& command) {
    if (int error = posix_spawn_file_actions_addopen(&setup.actions, 0, pair.slave_path.c_str(), O_RDWR, 0)) {
        return error;
    }
    for (int target : {1, 2}) {
        if (int error = posix_spawn_file_actions_adddup2(&setup.actions, 0, target)) {
            return error;
        }
    }
    if (int error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) {
        return error;
    }
    if (int error = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory.c_str())) {
        return error;
    }
    // The program may block or ignore signals for itself (SIGPIPE above all); a shell starts
    // with none blocked and every action at its default.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    return posix_spawnattr_setflags(&setup.attributes,
                                    POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

base::Result<PtyPair> open_pty(WindowSize size) {
    PtyPair pair;
    pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.master) {
        return pty_failure(errno);
    }
    if (::grantpt(pair.master.get()) != 0 || ::unlockpt(pair.master.get()) != 0) {
        return pty_failure(errno);
    }
    std::array<char, 128> name{};
    if (int error = ::ptsname_r(pair.master.get(), name.data(), name.size())) {
        return pty_failure(error);
    }
    pair.slave_path = name.data();
    pair.slave.reset(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.slave) {
        return pty_failure(errno);
    }
    // Multi-byte characters are erased whole when the line is edited before a program reads it.
    termios modes{};
    if (::tcgetattr(pair.slave.get(), &modes) == 0) {
        modes.c_iflag |= IUTF8;
        (void)::tcsetattr(pair.slave.get(), TCSANOW, &modes);
    }
    const winsize ws = to_winsize(size);
    if (::ioctl(pair.master.get(), TIOCSWINSZ, &ws) != 0) {
        return pty_failure(errno);
    }
    return pair;
}

base::Status resize_pty(int master, WindowSize size) {
    const winsize ws = to_winsize(size);
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) {
        return base::fail("could not resize the terminal: " + base::os_error_text(errno));
    }
    return {};
}

base::Result<pid_t> spawn_on_pty(PtyPair& pair, const ShellCommand& command) {
    SpawnSetup setup;
    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& argument : command.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(command.environment.size() + 1);
    for (const std::string& entry : command.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    int error = arrange_child(setup, pair, command);
    if (error == 0) {
        error = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                              envp.data());
    }
    pair.slave.reset();
    if (error != 0) {
        return base::fail("could not start " + command.program + ": " + base::os_error_text(error));
    }
    return pid;
}

std::optional<std::uint32_t> wait_for_shell(pid_t pid) {
    int status = 0;
    pid_t done = -1;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done != pid) {
        return std::nullopt;
    }
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return static_cast<std::uint32_t>(128 + WTERMSIG(status));
    }
    return std::nullopt;
}

}  // namespace terminal
