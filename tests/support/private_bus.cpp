/*
 * Runs a session-type dbus-daemon as a child process for the life of an object. The constructor
 * writes the configuration, starts the daemon and blocks until it has read the address line, so a
 * caller can connect as soon as it returns. The destructor ends that child by the pid kept from
 * the start.
 */
#include "support/private_bus.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/process.h"

namespace support {

bool can_mock_notification_server() {
    if (::access(kBusDaemon, X_OK) != 0 || ::access(kPython, X_OK) != 0) {
        return false;
    }
    // The import needs a real interpreter run: it exits nonzero when the module is missing.
    const auto checked = base::run_command({.argv = {kPython, "-c", "import dbusmock"},
                                            .stdout_mode = base::Stdio::null,
                                            .stderr_mode = base::Stdio::null});
    return checked && checked->status.success();
}

void stop_child(pid_t pid) {
    // To kill(), 0 means the caller's own process group and -1 every process it may signal; -1 is
    // also what pid_ holds when no bus started.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        (void)base::wait_for_exit(pid);
    }
}

std::vector<std::string> ended_with_starter(std::vector<std::string> argv) {
    static constexpr const char* kSetpriv = "/usr/bin/setpriv";
    if (::access(kSetpriv, X_OK) != 0) {
        return argv;
    }
    // setpriv replaces itself with the program, so the spawned pid is the program's own and
    // stop_child reaches it.
    std::vector<std::string> wrapped = {kSetpriv, "--pdeathsig", "TERM", "--"};
    wrapped.insert(wrapped.end(), std::make_move_iterator(argv.begin()), std::make_move_iterator(argv.end()));
    return wrapped;
}

PrivateBus::PrivateBus(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                             "1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>\n"
                          << "<listen>unix:path=" << (folder / "bus").string() << "</listen>\n"
                          << "<auth>EXTERNAL</auth>\n"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // A bus left behind by a test that crashed would keep whatever runs on it alive too.
    auto child = base::spawn({.argv = ended_with_starter({kBusDaemon, "--config-file=" + config.string(), "--nofork",
                                                          "--print-address=1"}),
                              .stdout_mode = base::Stdio::pipe,
                              .stderr_mode = base::Stdio::null});
    if (!child) {
        ADD_FAILURE() << child.error();
        return;
    }
    pid_ = child->pid();
    // The address is printed once the bus listens.
    char byte = 0;
    // If the daemon exits early, read returns 0 and the loop ends with what came so far.
    while (::read(child->stdout_pipe.get(), &byte, 1) == 1 && byte != '\n') {
        address_ += byte;
    }
    EXPECT_FALSE(address_.empty()) << "the bus printed no address";
}

PrivateBus::~PrivateBus() { stop_child(pid_); }

}  // namespace support
