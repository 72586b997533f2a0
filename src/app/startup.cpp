#include "app/startup.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/avatar_services.h"
#include "app/launch_context.h"
#include "app/crash.h"
#include "app/data_home.h"
#include "app/logging.h"
#include "app/live_setup.h"
#include "app/main_window.h"
#include "app/native_updates.h"
#include "app/page_menu_actions.h"
#include "app/pending_writes.h"
#include "app/setup.h"
#include "app/version.h"
#include "base/runtime.h"
#include "live/live_assets.h"
#include "live/live_runtime.h"
#include "live/live_update_loop.h"
#include "live/ui_cache.h"
#include "update/updater_settings.h"
#include "app/run_events.h"
#include "desktop/session_notifications.h"
#include "desktop/terminal.h"
#include "base/log.h"
#include "base/log_mark.h"
#include "base/panic.h"
#include "base/thread.h"
#include "config/access_grants.h"
#include "config/app_config.h"
#include "config/embedded_ui.h"
#include "config/window_icon.h"
#include "shell/application.h"
#include "shell/state_registry.h"

namespace app {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// What the window shell is built from: the configuration, the interface files and the
// access control, generated together on a thread with a large stack.
struct GeneratedContext {
    const config::AppConfig* config = nullptr;
    std::shared_ptr<shell::AssetProvider> assets;
    std::shared_ptr<const shell::AccessControl> access;
};

GeneratedContext generate_context() {
    GeneratedContext generated;
    auto thread = base::start_thread(
        "generate-app-context",
        [&] {
            generated.config = &config::app_config();
            generated.assets = std::make_shared<config::EmbeddedUi>();
            generated.access = std::make_shared<const shell::AccessControl>(config::make_access_control());
        },
        base::ThreadOptions{.stack_size = kContextStackSize});
    if (!thread) {
        base::panic("unable to create thread with 8MiB stack: " + thread.error());
    }
    if (!thread->join() || generated.config == nullptr) {
        std::fputs("the generated application context panicked during creation\n", stderr);
        std::exit(101);
    }
    return generated;
}

// The parts of the setup that live builds provide.
void add_live_services(Program& program, const std::filesystem::path& home) {
    SetupServices& services = program.services;
    services.prepare_main_window = [&program, home](shell::AppPages& pages, const shell::Window& window) {
        ui_cache::reset_if_new_build(pages, window.label(), home, kAppVersion, *program.assets);
    };
    services.clear_and_reload_main_window = [&program] {
        if (program.pages) {
            ui_cache::clear_and_reload(*program.pages, std::string(kMainWindowLabel));
        }
    };
    services.start_live_update_loop = [update_state = program.update_state, live = program.live, home] {
        // The loop sleeps most of its life: a thread of the blocking pool, not a worker.
        base::runtime().spawn_blocking([update_state, live, home] {
            live_update::run_live_update_loop(live_update::LoopHooks{
                .check_and_wait = [live](bool apply) {
                    if (live) {
                        live->check_and_wait(apply);
                    }
                },
                .native_update_in_flight = [update_state] { return update::native_update_in_flight(*update_state); },
                .live_updates_enabled = [home] { return update::read_settings(home).live_updates; },
                .sleep = {},
                .random_unit = {},
            });
        });
    };
}

}  // namespace

EventServices program_event_services(shell::Application& app, const Program& program,
                                     const std::filesystem::path& home) {
    EventServices services;
    services.close_terminals = [terminals = program.terminals] { terminal::close_all(*terminals); };
    services.stop_backend = [backend_state = program.backend_state] { backend_state->stop(); };
    services.main_window_focused = [&app, update_state = program.update_state, home] {
        check_for_update_on_focus(app, update_state, home);
    };
    return services;
}

RunOutcome run_program(std::vector<std::string> arguments) {
    base::log::mark("entry");
    const config::AppConfig& config = config::app_config();
    auto application = shell::Application::create(shell::ApplicationOptions{
        .identifier = config.identifier,
        .arguments = std::move(arguments),
        .default_window_icon = config::default_window_icon(),
    });
    if (!application) {
        base::panic("failed to build the application: " + application.error());
    }
    shell::Application& app = **application;
    // A second launch hands over here and ends, before it touches the data home, the log or
    // anything else of the running instance's.
    if (const auto handed = app.hand_off_to_running_instance()) {
        return RunOutcome{.status = *handed, .signal = std::nullopt};
    }

    base::log::mark("single instance checked");
    const std::filesystem::path home = data_home::home();
    crash::init_crash_reporting(home);
    base::log::mark("data home and crash reporting");

    // Git answers while the context is generated and the pages are made; the setup step waits
    // for it before the sidecar, the first that needs it, starts.
    LaunchContextLookup launch_context = start_launch_context_lookup();
    base::log::mark("launch context lookup started");
    GeneratedContext generated = generate_context();
    base::log::mark("application context generated");
    logging::init_from_environment(home);

    Program program;
    program.config = generated.config;
    // Every page is served through the live provider: a live build's signed files while one is
    // active, else the embedded table.
    program.ui_slot = std::make_shared<live_assets::LiveUiSlot>();
    program.assets = std::make_shared<live_assets::LiveAssets>(std::move(generated.assets), program.ui_slot);
    program.access = std::move(generated.access);
    program.context = launch_context.context;
    program.services.await_launch_context = [wait = launch_context.wait] {
        wait();
        base::log::mark("launch context");
    };
    program.data_home = home;
    // The live build to run, and the runtime that watches it: chosen before the records, so
    // that the sidecar's state knows which sidecar to start.
    program.live = start_live_runtime(LiveStartInputs{
        .data_home = home,
        .app_version = std::string(kAppVersion),
        .pubkey = config::embedded_pubkey(),
        .ui_slot = program.ui_slot,
    });
    base::log::mark("live runtime");
    create_records(app, program);
    add_live_services(program, home);
    add_avatar_services(app, program);
    program.services.configure_notifications = [identifier = program.config->identifier] {
        return desktop::notification_identity::configure(identifier);
    };
    // The page menu's selections reach the browser views the setup step makes.
    program.services.install_browser_menu = [&program](shell::Application& running) {
        browser_menu::install(running, page_menu_services(program.browser, program.page_events));
    };
    program.services.start_native_update_loop = [&app, update_state = program.update_state, home] {
        start_native_update_loop(app, update_state, home);
    };

    const EventServices services = program_event_services(app, program, home);
    app.on_second_launch([&program](shell::Application& running, const std::vector<std::string>& args,
                                    const std::string&) { handle_second_launch(running, args, program.action_route); });
    app.on_window_event([&services](const shell::Window& window, shell::WindowEvent& event) {
        handle_window_event(window, event, services);
    });

    base::log::mark("event loop starting");
    const int status = app.run([&program](shell::Application& running) { return run_setup(running, program); },
                               [&services](shell::Application& running, const shell::RunEvent& event) {
                                   handle_run_event(running, event, services);
                               });
    // A change the page or the tray made just before the quit may still be on its way to disk.
    let_pending_writes_land(PendingWritesBefore::exit);
    release_pages(program);
    return RunOutcome{.status = status, .signal = app.quit_signal()};
}

void end_process_by_signal(int signal) {
    base::log::flush();
    // The default action again, and not blocked, so that the signal ends the process now.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    // A signal whose default action does not end the process: the shells' convention instead.
    std::_Exit(128 + signal);
}

int run(std::vector<std::string> arguments) {
    const RunOutcome outcome = run_program(std::move(arguments));
    // Everything of the run is gone by now (the exit events ran, the pages and records were
    // released): whoever started the program sees it end by the signal it was sent.
    if (outcome.signal) {
        end_process_by_signal(*outcome.signal);
    }
    return outcome.status;
}

}  // namespace app
