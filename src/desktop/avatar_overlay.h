#pragma once
// The avatar overlay: a small borderless, see-through window above the others on every
// workspace, showing the interface page that draws the chosen avatar, placed once at the main
// window's bottom-left corner. It is shown and hidden from the interface's settings, the tray
// and the overlay page itself; every change made here is remembered in the selection file's
// `enabled` flag, so the overlay comes back the same way at the next launch.
//
// Everything here is called on the main thread. The selection file is written off it, in the
// order of the changes (base/file_order.h), and where the window is to follow a stored flag it
// is shown or hidden back on the main thread once the file is written.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/events.h"
#include "shell/window_entry.h"

namespace desktop {

inline constexpr std::string_view kPage = "avatar-overlay.html";
inline constexpr std::string_view kTitle = "Kestrova avatar";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kAvatarShownEvent = "avatar-shown";
inline constexpr std::string_view kHideAction = "hide-avatar";
inline constexpr std::string_view kOpenMainWindowAction = "open-trelk";

// What reaches the overlay: the application whose window it is (none: there is no overlay to
// show or hide, only the flag to store), the avatars folder and the events to its page (none:
// no events).
struct OverlayContext {
    shell::Application* app = nullptr;
    std::filesystem::path avatars_root;
    std::shared_ptr<shell::EventEmitter> events;
};

// The outcome of a change that completes later, handed over on the main thread (and dropped
// with the change when the main loop has ended first).
using Done = std::move_only_function<void(base::Status)>;

// The overlay's window.
shell::WindowEntry overlay_window_entry();

// Builds the overlay, shown when the selection file says so, and places it beside the main
// window when that window is on the screen. Only the window's creation can fail.
base::Status setup_avatar_overlay(shell::AppPages& pages, shell::Application& app,
                                  const std::filesystem::path& avatars_root);

// Stores the flag, then shows (telling the page "avatar-shown") or hides the overlay; a flag
// that could not be stored is the failure and leaves the window as it was.
void set_avatar_enabled(OverlayContext context, bool enabled, Done done);

// The tray's item: hides a visible overlay, shows a hidden one, then stores the flag. Never
// fails.
void toggle_avatar_overlay(const OverlayContext& context);

// The overlay page's actions: "hide-avatar" stores the flag and hides it; "open-trelk" calls
// `show_main_window`.
void handle_avatar_overlay_action(OverlayContext context, std::string_view action,
                                  const std::function<void()>& show_main_window, Done done);

}  // namespace desktop
