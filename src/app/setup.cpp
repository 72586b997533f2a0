/*
 * Builds the program's long-lived records, then its pages, sidecar, main window, menus, tray and
 * background work, and lets the pages go at the end of the run. create_records has to come first,
 * because run_setup hands those records to the command table, the sidecar starter and the tray.
 * Callbacks either copy shared pointers out of Program or refer to it, and the latter need it to
 * outlive them. Failing pages, window, menu, tray or overlay end the setup with an error; a failed
 * sidecar start or notification setup is only logged.
 */
#include "app/setup.h"

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

#include "app/app_menu.h"
#include "app/commands.h"
#include "app/crash.h"
#include "app/data_home.h"
#include "app/desktop_backend.h"
#include "app/display_name.h"
#include "app/live_setup.h"
#include "app/main_window.h"
#include "app/native_updates.h"
#include "app/notifications.h"
#include "app/tray_menu.h"
#include "live/ui_cache.h"
#include "base/log.h"
#include "base/log_mark.h"
#include "browser/browser_menu.h"
#include "base/panic.h"
#include "desktop/avatars.h"
#include "desktop/login_item.h"
#include "desktop/native_glass_system.h"
#include "desktop/open_with_default_app.h"
#include "desktop/os_permission_probe.h"
#include "desktop/secret_store.h"
#include "shell/main_thread.h"

namespace app {
namespace {

// Where the web engine keeps the pages' storage: the per-user data folder of the application,
// named by its identifier, as desktop applications keep theirs.
std::filesystem::path web_data_directory(const std::string& identifier, const std::filesystem::path& home_dir) {
    // Only an absolute XDG_DATA_HOME counts. A relative value such as "share" is ignored, as the
    // XDG base directory rules ask, and the choice falls to HOME.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        // Without a usable HOME the storage goes below the program's own data home, so there is a
        // folder to name in every case.
        base = home_dir / "data";
    }
    // With XDG_DATA_HOME unset, HOME=/home/user and the identifier org.example.app, this gives
    // /home/user/.local/share/org.example.app.
    return base / identifier;
}

// Starts the sidecar unless one runs, launched as this program launches it. Any thread.
std::function<base::Status()> sidecar_starter(const Program& program) {
    // The starter copies the record pointers and the path instead of referring to Program, because
    // it is stored by the keep-alive, the rollback hook and the command rows and called from there
    // later.
    return [backend_state = program.backend_state, context = program.context, home = program.data_home] {
        return ensure_desktop_backend_started(backend_state, *context, home);
    };
}

// What the command rows are made with: the program's records, handed to each subsystem's rows.
CommandServices command_services(shell::Application& app, Program& program) {
    // Building the services also creates the browser views, since the browser rows need them.
    // Program keeps its own reference so that release_pages can close them on the main thread.
    program.browser = std::make_shared<browser::BrowserViews>(
        app, browser::BrowserViewsOptions{
                 .data_directory = web_data_directory(program.config->identifier, program.data_home) / "browser-profiles",
                 .menu = browser_menu::make_page_menu(app),
             });
    // Local copies let the callbacks below own what they use. Only the resume callback refers to
    // Program itself, because it needs the keep-alive, which does not exist yet at this point.
    const auto live = program.live;
    const auto updates = program.update_state;
    const std::filesystem::path home = program.data_home;
    return CommandServices{
        .application = {.actions = program.actions,
                        .update_state = updates,
                        .data_home = home,
                        .display_name = display_app_name(program.config->product_name),
                        .identifier = program.config->identifier,
                        .resume_sidecar = [&program] { resume_sidecar(program); }},
        .backend = {.state = program.backend_state, .ensure_started = sidecar_starter(program)},
        .live = {.runtime = live,
                 .live_updates_enabled = [home] { return update::read_settings(home).live_updates; },
                 .native_update_in_flight = [updates] { return update::native_update_in_flight(*updates); }},
        .update = {.state = updates,
                   .data_home = home,
                   .make_run = [&app, updates, home] { return native_update_run(app, updates, home); },
                   .live_updates_changed =
                       [live](bool on) {
                           // The live runtime can be null, and then a change of the setting has
                           // nothing to switch here.
                           if (live) {
                               live->set_enabled(on);
                           }
                       },
                   .runtime = nullptr},
        .browser = {.views = program.browser,
                    .opener = browser_profile::system_download_opener(),
                    .app_data_directory = web_data_directory(program.config->identifier, program.data_home),
                    .file_dialogs = browser_profile::system_file_dialogs(
                        [](const std::function<void()>& dialog) { return crash::catch_recoverable_panic(dialog); })},
        .desktop = {.terminals = program.terminals,
                    .permission_probe = std::shared_ptr<os_permissions::OsPermissionProbe>(
                        os_permissions::make_system_probe(os_permissions::SystemProbeOptions::from_environment())),
                    .secret_store = cloud_credential::make_secret_service_store(),
                    .identifier = program.config->identifier,
                    .avatars_root = desktop::avatars_root(home),
                    .show_main_window = [&app] { show_main_window(app); },
                    .data_home = home},
    };
}

// The pages, with the program's commands behind their bridge.
base::Status create_pages(shell::Application& app, Program& program) {
    // The table is made before the pages because they take it over at creation. Making it also
    // sets program.browser.
    auto table = make_command_table(command_services(app, program));
    base::log::mark("command table");
    const config::AppConfig& config = *program.config;
    auto created = shell::AppPages::create_on_main(
        app, shell::AppPagesOptions{
                 .assets = program.assets,
                 .policy = {.directives = config.csp,
                            .unmodified_directives = config.dangerous_disable_asset_csp_modification},
                 .access = program.access,
                 .commands = std::move(table),
                 .data_directory = web_data_directory(config.identifier, program.data_home),
                 .plugins = {make_notification_plugin(app)},
                 .open_external = desktop::open_uri_with_default_app,
             });
    if (!created) {
        return base::fail(created.error());
    }
    program.pages = std::move(*created);
    // The relay and the action route can only be filled in once the pages exist. The menu, the
    // tray and the launch arguments use this route later, so create_pages has to run before them.
    program.page_events = program.pages->event_relay();
    program.action_route = DesktopActionRoute{
        .queue = program.actions,
        .show_main_window = [&app] { show_main_window(app); },
        .events = program.page_events,
    };
    return {};
}

void start_sidecar(Program& program, std::string_view failure_format) {
    // The format is checked only at run time and receives one argument, so it needs a single
    // placeholder, as in "startup failed: {}". The error ends here and the caller goes on without
    // a sidecar.
    if (auto started = sidecar_starter(program)(); !started) {
        base::log::error("desktop-backend", fmt::runtime(failure_format), started.error());
    }
}

// The page learns the sidecar's launch secret from a script that runs at the start of every
// document of the main window, replaced whenever a sidecar start makes a new secret: a reload
// or a restarted sidecar never leaves the page with an outdated secret or none.
void hand_launch_secret_to_page(Program& program) {
    // The observer runs on whichever thread starts the sidecar; the pages are only ever held on
    // the main thread, so that they are never the last reference anywhere else.
    program.backend_state->observe_launch_secret([pages = std::weak_ptr(program.pages)](const std::string& secret) {
        // The script text is built on the thread that reports the secret, and only the hand-over
        // moves to the main thread. If the pages are gone by then, the lock fails and the script
        // is dropped.
        shell::run_on_main([pages, script = launch_secret_script(secret)]() mutable {
            if (const auto held = pages.lock()) {
                // The label and script name match those used when the window was created, so the
                // new secret takes the place of the old script instead of being added beside it.
                held->set_page_script(std::string(kMainWindowLabel), std::string(kLaunchSecretScriptName),
                                      std::move(script));
            }
        });
    });
}

void install_live_recovery(const Program& program, const std::shared_ptr<LiveRuntimeControl>& live) {
    // The hook is set before the watchdog starts, so a rollback that follows from the watchdog
    // finds it in place. The hook gets copies of the services and not Program, and does its window
    // work through the main thread.
    live->set_on_rollback(make_restart_hook(RestartHookParts{
        .backend_state = program.backend_state,
        .start_sidecar = sidecar_starter(program),
        .clear_and_reload_main_window = program.services.clear_and_reload_main_window,
        .post_to_main = [](std::function<void()> work) { shell::run_on_main(std::move(work)); },
    }));
    // The watchdog runs only when a live build is active. Its thread is detached, so nothing joins
    // it later, and failing to create it ends in a panic instead of running the build unwatched.
    if (const auto build = live->active_build()) {
        auto watchdog = start_ui_watchdog(live, *build);
        if (!watchdog) {
            base::panic("failed to spawn thread");
        }
        watchdog->detach();
    }
}

TrayActions tray_actions(shell::Application& app, Program& program) {
    // The action route is copied here, so this has to be called after create_pages has filled it
    // in. The restart callback refers to Program, which therefore has to live as long as the tray.
    return TrayActions{
        .show_main_window = [&app] { show_main_window(app); },
        .queue_action = [route = program.action_route](DesktopAction action) {
            queue_desktop_action(route, std::move(action));
        },
        .toggle_avatar = program.services.toggle_avatar_overlay,
        // A failure is logged there; the program goes on.
        .restart_for_update =
            [&app, &program] {
                (void)restart_application(app, *program.backend_state, [&program] { resume_sidecar(program); });
            },
        .quit = [&app] { app.exit(0); },
    };
}

template <class Fn, class... Args>
void call_if_set(const Fn& service, Args&&... args) {
    // Services are optional: an empty one is skipped without a message, and a return value is
    // discarded. Services whose failure matters are called directly in run_setup instead.
    if (service) {
        service(std::forward<Args>(args)...);
    }
}

}  // namespace

void create_records(shell::Application& app, Program& program) {
    // A data home set beforehand is kept; only an empty one is replaced by the default. This comes
    // first because later steps copy the path into their callbacks.
    if (program.data_home.empty()) {
        program.data_home = data_home::home();
    }
    program.backend_state =
        std::make_shared<backend::DesktopBackendState>(backend::SupervisionSettings{.live_runtime = live_runtime_link(program.live)});
    program.actions = std::make_shared<DesktopActionState>();
    program.terminals = std::make_shared<terminal::Terminals>();
    program.update_state = std::make_shared<update::UpdateState>();
    shell::StateRegistry& records = app.state();
    // The same two records are also registered with the application, so code that holds only the
    // application can reach them by key.
    records.manage(backend::kBackendStateKey, program.backend_state);
    records.manage(update::kUpdateStateKey, program.update_state);
}

base::Status run_setup(shell::Application& app, Program& program) {
    base::log::mark("setup");
    const SetupServices& services = program.services;
    // The pages come first because the main window is created from them, and because this step
    // fills in the action route. A failure returns before any sidecar was started.
    if (auto pages = create_pages(app, program); !pages) {
        return pages;
    }
    base::log::mark("pages created");

    // The live build to run, and the runtime that watches it.
    const std::shared_ptr<LiveRuntimeControl> live = live_runtime_control(program.live);

    // The sidecar works in the workspace root: the first reader of the launch context.
    call_if_set(services.await_launch_context);
    // The sidecar starts before the window, so its start-up overlaps the page's.
    start_sidecar(program, "early startup failed: {}");
    base::log::mark("first sidecar start");

    MainWindowAdditions additions;
    additions.cache_headers = ui_cache::apply_cache_headers;
    additions.window_material_script = [home = program.data_home] { return native_glass::main_window_script(home); };
    // When the early start has produced a secret, it goes in with the window's first scripts, so
    // the very first document already has it. Without a secret the window is created without that
    // script.
    if (auto secret = program.backend_state->hub_launch_secret()) {
        additions.named_page_scripts.emplace(kLaunchSecretScriptName, launch_secret_script(*secret));
    }
    auto window = create_main_window(*program.pages, *program.config, additions);
    if (!window) {
        return base::fail(window.error());
    }
    base::log::info("desktop", "main window created");
    base::log::mark("main window created");
    native_glass::install(program.pages, *window, program.data_home);
    call_if_set(services.prepare_main_window, *program.pages, *window);
    login_item::platform::refresh();
    // A hidden launch still creates and prepares the whole window and only then hides it, so
    // showing it later needs no further setup.
    if (login_item::launched_hidden()) {
        window->hide();
    }
    base::log::mark("window material, cache stamp and login item");

    if (live) {
        install_live_recovery(program, live);
    }

    // This is a second chance for an early start that failed. If the sidecar from that start is
    // still running, the starter leaves it alone.
    start_sidecar(program, "startup failed: {}");
    base::log::mark("second sidecar start");

    if (services.configure_notifications) {
        // A program without notifications is still usable, so this failure is logged and the setup
        // continues, unlike the menu and tray failures below.
        if (auto configured = services.configure_notifications(); !configured) {
            base::log::error("notification", "setup failed: {}", configured.error());
        }
    }
    base::log::mark("notifications");
    // The menu callback gets its own copy of the route, so it shares the queue and the relay
    // without referring to Program.
    const DesktopActionRoute route = program.action_route;
    if (auto menu = setup_application_menu(app, *program.config,
                                           [route](DesktopAction action) { queue_desktop_action(route, std::move(action)); });
        !menu) {
        return menu;
    }
    call_if_set(services.install_browser_menu, app);
    base::log::mark("menus");
    if (auto tray = setup_tray_icon(app, TraySetup{.display_name = display_app_name(program.config->product_name),
                                                   .version_text = program.config->version_text,
                                                   .actions = tray_actions(app, program)});
        !tray) {
        return tray;
    }
    base::log::mark("tray");
    if (services.setup_avatar_overlay) {
        if (auto overlay = services.setup_avatar_overlay(app); !overlay) {
            return overlay;
        }
    }
    base::log::mark("avatar overlay");

    // The observer is registered after the main window exists, since the script it delivers is
    // addressed to that window by label.
    hand_launch_secret_to_page(program);

    // The update loops start after the last step that can return an error, so a setup that fails
    // leaves none of them running.
    call_if_set(services.start_native_update_loop);
    call_if_set(services.start_live_update_loop);

    // The keep-alive is stored in Program so that resume_sidecar can start it again after a
    // restart that failed. Here a failure to start it is a panic; there it is only logged.
    program.keep_alive = std::make_shared<SidecarKeepAlive>(program.backend_state, sidecar_starter(program));
    if (!program.keep_alive->start()) {
        base::panic("failed to spawn thread");
    }

    // Deep links the program was launched with, as the desktop passes them to a first launch.
    queue_desktop_actions_from_arguments(program.action_route, app.launch_arguments());
    base::log::mark("setup done");
    return {};
}

void resume_sidecar(Program& program) {
    // The sidecar is started before the keep-alive. Even if that start fails, the keep-alive is
    // started again, and it holds the same starter to try with.
    start_sidecar(program, "restart failed, sidecar not started again: {}");
    // There is no keep-alive until the end of run_setup, so a restart attempted earlier only
    // starts the sidecar.
    if (program.keep_alive) {
        if (auto started = program.keep_alive->start(); !started) {
            base::log::error("desktop-backend", "keep-alive not started again: {}", started.error());
        }
    }
}

void release_pages(Program& program) {
    // Dropping the last reference to the pages destroys web views, which has to happen on the main
    // thread.
    KESTROVA_ASSERT_MAIN_THREAD();
    // Callbacks elsewhere can hold the relay longer than the pages live, so it is released before
    // the pages are dropped.
    if (program.page_events) {
        program.page_events->release();
    }
    // Program's own reference counts as one, so a count of 2 means another holder. The reset below
    // then gives up only this reference and the pages live on with that holder.
    if (program.pages && program.pages.use_count() > 1) {
        // Whoever still holds them would destroy the web views later, wherever it is by then.
        base::log::error("desktop", "the application pages are still held elsewhere at the end of the run");
    }
    program.pages.reset();
    // The browser views are web views too: they close here, on the main thread, with the loop's
    // objects still there, whoever still holds the rows that reach them.
    if (program.browser) {
        program.browser->close_all_on_main();
        program.browser.reset();
    }
}

}  // namespace app
