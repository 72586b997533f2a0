#pragma once
// What the program does with the window shell's window events, run events and second launches.

#include <functional>
#include <string>
#include <vector>

#include "app/desktop_action_queue.h"
#include "shell/application.h"
#include "shell/run_event.h"
#include "shell/window.h"

namespace app {

// The services the handlers call on other parts of the program. Each is empty until the part
// that provides it exists, and an empty one is skipped.
struct EventServices {
    // Closes every terminal session.
    std::function<void()> close_terminals;
    // Stops the backend sidecar for good.
    std::function<void()> stop_backend;
    // Runs when the main window gains focus: the spaced native update check.
    std::function<void()> main_window_focused;
};

// Closing the main window or the avatar overlay only hides it; focusing the main window may
// start an update check. Every other window and event is left alone.
void handle_window_event(const shell::Window& window, shell::WindowEvent& event,
                         const EventServices& services);

// Exit (requested, then done): close the terminal sessions, stop the sidecar, and forget the
// posted notifications, whose handlers must not outlive the loop — twice on a normal quit,
// harmlessly. Reopen: show the main window.
void handle_run_event(shell::Application& app, const shell::RunEvent& event, const EventServices& services);

// A second launch: its deep links become desktop actions (each also brings the main window
// forward); otherwise "--hidden" among its arguments leaves the running instance as it is, and
// any other launch brings the main window to the front.
void handle_second_launch(shell::Application& app, const std::vector<std::string>& arguments,
                          const DesktopActionRoute& actions);

}  // namespace app
