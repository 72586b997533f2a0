/*
 * Opens a pseudo-terminal, starts a shell on its slave side and turns the shell's end into a
 * single number. open_pty yields both descriptors, spawn_on_pty uses up the slave and returns a
 * pid, and wait_for_shell takes that pid. The master stays with the caller, who can resize through
 * it while it is open.
 */
#include "desktop/terminal_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cerrno>

#include "base/os_error.h"
#include "base/process.h"

namespace terminal {
namespace {

std::unexpected<std::string> pty_failure(int error) {
    return base::fail("could not open a pseudo-terminal: " + base::os_error_text(error));
}

winsize to_winsize(WindowSize size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    return ws;
}

}  // namespace

base::Result<PtyPair> open_pty(WindowSize size) {
    PtyPair pair;
    // O_NOCTTY keeps the new terminal from becoming the program's own controlling terminal.
    pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.master) {
        return pty_failure(errno);
    }
    // Both calls have to succeed before the slave is opened below, since a locked slave cannot be
    // opened.
    if (::grantpt(pair.master.get()) != 0 || ::unlockpt(pair.master.get()) != 0) {
        return pty_failure(errno);
    }
    std::array<char, 128> name{};
    // The error number is the return value here, so it is passed on instead of errno.
    if (int error = ::ptsname_r(pair.master.get(), name.data(), name.size())) {
        return pty_failure(error);
    }
    pair.slave.reset(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.slave) {
        return pty_failure(errno);
    }
    // Multi-byte characters are erased whole when the line is edited before a program reads it.
    termios modes{};
    // Failing to read or set the modes is tolerated: the terminal still works, only without this
    // editing aid.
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
    base::SpawnOptions options{
        .argv = {command.program},
        .environment = command.environment,
        .working_directory = std::filesystem::path(command.working_directory),
        .session = base::Session::terminal_leader,
        .terminal = pair.slave.get(),
        .signal_defaults = base::SignalDefaults::all,
    };
    options.argv.insert(options.argv.end(), command.arguments.begin(), command.arguments.end());
    auto child = base::try_spawn(options);
    // Closed before the result is looked at, so a failed start releases it too. While the program
    // kept a slave open, the master would see no hang-up when the shell ends.
    pair.slave.reset();
    if (!child) {
        return base::fail("could not start " + command.program + ": " + base::os_error_text(child.error()));
    }
    return child->pid();
}

std::optional<std::uint32_t> wait_for_shell(pid_t pid) {
    const auto status = base::wait_for_exit(pid);
    if (!status) {
        return std::nullopt;
    }
    if (status->code) {
        return static_cast<std::uint32_t>(*status->code);
    }
    if (status->signal) {
        // A shell ended by SIGKILL, signal 9, gives 137, as shells themselves report it.
        return static_cast<std::uint32_t>(128 + *status->signal);
    }
    return std::nullopt;
}

}  // namespace terminal
