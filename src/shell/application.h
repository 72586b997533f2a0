#pragma once
// The application object: one run of the window shell's event loop, its windows, its
// managed records and its single-instance guard. A second launch of the program (same
// identifier, same session bus) hands its arguments and working directory to the running
// instance and ends with status 0 before any setup or window.
//
// The termination signals (SIGTERM, SIGINT, SIGHUP) quit a running application like exit():
// the exit events run, and the caller then ends the process by that signal (quit_signal()).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/window_entry.h"
#include "shell/icon_image.h"
#include "shell/run_event.h"
#include "shell/state_registry.h"
#include "shell/window.h"

namespace shell {

class Application;

struct ApplicationOptions {
    // The reverse-domain identifier that makes the instance unique (the configured one in the
    // program; a fresh one per test).
    std::string identifier;
    // The process's own command line, program name first.
    std::vector<std::string> arguments;
    // The icon every window gets when it is built, until the program gives it another; none
    // leaves the desktop's default.
    std::optional<RgbaImage> default_window_icon{};
};

// A launch that reached the running instance: its arguments without the program name, and
// its working directory.
using SecondLaunchHandler =
    std::function<void(Application&, const std::vector<std::string>& arguments, const std::string& cwd)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(Application&, const RunEvent&)>;
// Runs once the loop is ready, on the main thread, before any event. A failure is fatal.
using SetupHandler = std::function<base::Status(Application&)>;
// Which of the process's launch arguments (the program name excluded) a restart passes on.
using RelaunchArgumentFilter = std::function<bool(std::string_view argument)>;

enum class InitialVisibility { shown, hidden };

class Application {
public:
    // Fails when the identifier is not a valid application id.
    static base::Result<std::unique_ptr<Application>> create(ApplicationOptions options);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Handlers; set before run().
    void on_second_launch(SecondLaunchHandler handler);
    void on_window_event(WindowEventHandler handler);

    // Claims the identifier for this process. A second launch hands its arguments and working
    // directory to the running instance here and gets the status to end with (the running
    // instance's answer, 0); so does a launch that cannot register (1, logged). The first
    // launch gets nothing and goes on to run(). Calling it before anything else lets a second
    // launch end before it does any work of its own; run() calls it when it was not called.
    // Main thread.
    std::optional<int> hand_off_to_running_instance();

    // Runs the event loop until exit() or a termination signal and returns the process's exit
    // status (128 + the signal's number after a signal). In a second launch it forwards the
    // launch and returns the running instance's answer (0) at once, without running `setup`.
    // Call once per Application, on the main thread.
    int run(SetupHandler setup, RunEventHandler on_run_event);

    // The termination signal that ended the run, if one did. The exit events have run; the
    // process should end by this same signal once the caller's own clean-up is done, so that
    // whoever started it sees the conventional end.
    std::optional<int> quit_signal() const;

    // The command line this process was started with, without the program name.
    std::vector<std::string> launch_arguments() const;
    const std::string& identifier() const;

    // Builds a window from its configured entry, with the default window icon, at the
    // configured size or as much of it as the screen it opens on holds. Main thread only.
    // Fails when the label is already in use.
    base::Result<Window> create_window(const WindowEntry& entry,
                                       InitialVisibility visibility = InitialVisibility::shown);
    // Any thread.
    std::optional<Window> window(std::string_view label) const;

    // Ends the loop with `code` as the process's status, after raising exit_requested and
    // exit. Any thread; once the exit has begun, later calls do nothing.
    void exit(int code);
    // Replaces the process at once with a fresh start of the same program, skipping the exit
    // events. The new image gets the launch arguments `keep` accepts (all of them without a
    // filter). Main thread. Returns only when the new image could not be started, with the
    // reason; the process then goes on as before.
    base::Status relaunch(const RelaunchArgumentFilter& keep = {});

    StateRegistry& state() { return state_; }

    struct Impl;

private:
    Application() = default;
    // Shared so that work posted to the main thread can tell whether the application is
    // still there when it runs.
    std::shared_ptr<Impl> impl_;
    StateRegistry state_;
};

}  // namespace shell
