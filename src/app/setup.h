#pragma once
// The setup step: runs once on the main thread when the event loop is ready. It starts the
// sidecar, builds the main window and its surroundings (menu, tray), hands the page the
// sidecar's launch secret, and starts the background work.

#include <filesystem>
#include <functional>
#include <memory>

#include "app/launch_context.h"
#include "app/desktop_action_queue.h"
#include "app/live_recovery.h"
#include "app/sidecar_keep_alive.h"
#include "backend/desktop_backend_state.h"
#include "browser/browser_views.h"
#include "base/result.h"
#include "config/app_config.h"
#include "desktop/terminal.h"
#include "live/live_runtime.h"
#include "live/live_ui.h"
#include "shell/access_control.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/assets.h"
#include "shell/event_relay.h"
#include "update/update_state.h"

namespace app {

// Parts of the setup that later parts of the program provide. An empty one is skipped: its
// part simply does not run.
struct SetupServices {
    // Returns once the launch context is complete (its git lookup runs while start-up goes on).
    std::function<void()> await_launch_context;
    // The interface cache stamp, on the new main window (after its material).
    std::function<void(shell::AppPages&, const shell::Window&)> prepare_main_window;
    // Clears the main window's caches and reloads it (main thread).
    std::function<void()> clear_and_reload_main_window;
    // The desktop notifications' registration, once per process.
    std::function<base::Status()> configure_notifications;
    // The browser views' page menu.
    std::function<void(shell::Application&)> install_browser_menu;
    // The avatar overlay window; a failure ends the setup.
    std::function<base::Status(shell::Application&)> setup_avatar_overlay;
    // Shows or hides the avatar overlay (the tray's item).
    std::function<void()> toggle_avatar_overlay;
    // The native and live update loops, started as tasks that never end.
    std::function<void()> start_native_update_loop;
    std::function<void()> start_live_update_loop;
};

// What start-up builds for the setup step and the event handlers.
struct Program {
    const config::AppConfig* config = nullptr;
    // The data home; the process's own when left empty.
    std::filesystem::path data_home;
    std::shared_ptr<const shell::AssetProvider> assets;
    std::shared_ptr<const shell::AccessControl> access;
    std::shared_ptr<LaunchContext> context;
    std::shared_ptr<backend::DesktopBackendState> backend_state;
    std::shared_ptr<DesktopActionState> actions;
    std::shared_ptr<terminal::Terminals> terminals;
    std::shared_ptr<update::UpdateState> update_state;
    // The live build's interface the pages are served from, when one runs.
    std::shared_ptr<live_assets::LiveUiSlot> ui_slot;
    // The live runtime, built before the records (the sidecar's state is handed it); none
    // when the program runs without live builds.
    std::shared_ptr<live_runtime::LiveRuntime> live;
    SetupServices services;

    // Built by the setup step.
    std::shared_ptr<shell::AppPages> pages;
    // What everything else that sends events to the pages holds (sessions' reader threads,
    // queued actions, notifications, commands running as tasks): never the pages themselves,
    // which go on the main thread at the end of the run (release_pages).
    std::shared_ptr<shell::EventRelay> page_events;
    DesktopActionRoute action_route;
    std::shared_ptr<SidecarKeepAlive> keep_alive;
    // The browser views inside the main window; they go with the pages (release_pages).
    std::shared_ptr<browser::BrowserViews> browser;
};

// Creates the shared records (sidecar state, handed the live runtime; action queue,
// terminals, update state) and registers those that commands still reach by name in the
// application's registry.
void create_records(shell::Application& app, Program& program);

// The name under which the main window keeps the launch-secret script.
inline constexpr std::string_view kLaunchSecretScriptName = "launch-secret";

base::Status run_setup(shell::Application& app, Program& program);

// After a restart that stopped the sidecar could not start the new program: the sidecar is
// started again, and its keep-alive with it. Main thread.
void resume_sidecar(Program& program);

// The end of the run, on the main thread, before the application goes: events to the pages are
// dropped from now on, and the pages with their web views are destroyed here.
void release_pages(Program& program);

}  // namespace app
