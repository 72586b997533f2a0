#pragma once
// A stand-in for `dbus-launch`, which GIO runs and waits for to start a session bus when the
// environment names none (X11's autolaunch). It fails at once (there is no bus), except while
// held: a run then marks that it started and waits until the test lets it go, as a launcher on
// a slow or stuck desktop would. For a fresh process: the constructor makes it the launcher GIO
// finds (first on PATH, no bus address, no bus in the runtime folder, a display name).

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/unique_fd.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace support {

class StandInBusLauncher {
  public:
    explicit StandInBusLauncher(const TempDir& folder)
        : program_(folder.write("bin/dbus-launch",
                                "#!/bin/sh\n"
                                "[ -e \"$0.hold\" ] || exit 1\n"
                                ": > \"$0.started\"\n"
                                "read -r line < \"$0.go\"\n"
                                "exit 1\n")) {
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
        make_named_pipe(gate());
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        // Autolaunch needs a display name; the stand-in never reaches the display.
        ::setenv("DISPLAY", std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ":99", 1);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", ((folder / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    }

    // Runs from now on wait to be let go.
    void hold() const { touch(marker(".hold")); }

    // Whether a held run has begun.
    bool started() const { return std::filesystem::exists(marker(".started")); }

    // The waiting run fails now, and later runs fail at once. A line left in the pipe lets a run
    // go whether or not it has opened the pipe yet.
    void let_go() {
        std::filesystem::remove(marker(".hold"));
        writer_ = base::UniqueFd(::open(gate().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (writer_.get() < 0 || ::write(writer_.get(), "\n", 1) != 1) {
            ADD_FAILURE() << "the stand-in bus launcher could not be let go";
        }
    }

    // The pipe a held run waits on, for a PipeRelease that frees a run the test itself waits on.
    std::filesystem::path gate() const { return marker(".go"); }

  private:
    std::filesystem::path marker(const char* suffix) const { return program_.string() + suffix; }

    static void touch(const std::filesystem::path& path) {
        const base::UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!created) {
            ADD_FAILURE() << "could not create " << path;
        }
    }

    std::filesystem::path program_;
    base::UniqueFd writer_;
};

}  // namespace support
