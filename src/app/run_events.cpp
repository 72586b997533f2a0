/*
 * Turns shell events into window changes and service calls, chosen by event kind and, for window
 * events, by window label. The handlers keep no state of their own: what they need arrives as
 * arguments, and services that are empty are passed over.
 */
#include "app/run_events.h"

#include <algorithm>

#include "app/main_window.h"
#include "desktop/notification_delivery.h"

namespace app {
namespace {

constexpr std::string_view kAvatarOverlayLabel = "avatar-overlay";

void call(const std::function<void()>& service) {
    if (service) {
        service();
    }
}

}  // namespace

void handle_window_event(const shell::Window& window, shell::WindowEvent& event,
                         const EventServices& services) {
    const std::string& label = window.label();
    switch (event.kind()) {
        case shell::WindowEventKind::close_requested:
            // The close is prevented before hiding, so the window and its page stay alive and can
            // be shown again as they were.
            if (label == kMainWindowLabel || label == kAvatarOverlayLabel) {
                event.prevent_close();
                window.hide();
            }
            break;
        case shell::WindowEventKind::focused:
            if (label == kMainWindowLabel) {
                call(services.main_window_focused);
            }
            break;
        case shell::WindowEventKind::unfocused:
        case shell::WindowEventKind::destroyed:
            break;
    }
}

void handle_run_event(shell::Application& app, const shell::RunEvent& event, const EventServices& services) {
    switch (event.kind) {
        case shell::RunEventKind::exit_requested:
        case shell::RunEventKind::exit:
            // Both exit kinds run these steps, so close_terminals and stop_backend have to accept
            // a second call.
            call(services.close_terminals);
            call(services.stop_backend);
            desktop::close_notifications();
            break;
        case shell::RunEventKind::reopen:
            show_main_window(app);
            break;
    }
}

void handle_second_launch(shell::Application& app, const std::vector<std::string>& arguments,
                          const DesktopActionRoute& actions) {
    // Deep links win over the flag: with "--hidden" and one link the count is 1, and the function
    // returns before it looks for "--hidden".
    if (queue_desktop_actions_from_arguments(actions, arguments) > 0) {
        return;
    }
    if (std::ranges::find(arguments, "--hidden") != arguments.end()) {
        return;
    }
    show_main_window(app);
}

}  // namespace app
