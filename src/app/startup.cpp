#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/app_context.h"
#include "app/crash.h"
#include "app/data_home.h"
#include "app/desktop_backend.h"
#include "app/logging.h"
#include "app/main_window.h"
#include "app/run_events.h"
#include "backend/keep_alive.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/thread.h"
#include "config/access_grants.h"
#include "config/app_config.h"
#include "config/embedded_ui.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/state_registry.h"

namespace app {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// What the window shell is built from: the configuration, the interface files and the
// access control, generated together on a thread with a large stack.
struct GeneratedContext {
    const config::AppConfig* config = nullptr;
    std::shared_ptr<const shell::AssetProvider> assets;
    std::shared_ptr<const shell::AccessControl> access;
};

GeneratedContext generate_context() {
    GeneratedContext generated;
    auto thread = base::start_thread(
        "generate-app-context",
        [&] {
            generated.config = &config::app_config();
            generated.assets = std::make_shared<const config::EmbeddedUi>();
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

// The hand-over of the embedded interface files to the provider that serves every request.
// Live builds wrap them here once they exist; until then the embedded table answers alone.
std::shared_ptr<const shell::AssetProvider> serving_provider(std::shared_ptr<const shell::AssetProvider> embedded) {
    return embedded;
}

// Where the web engine keeps the pages' storage: the per-user data folder of the application,
// named by its identifier, as desktop applications keep theirs.
std::filesystem::path web_data_directory(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        base = data_home::home() / "data";
    }
    return base / identifier;
}

// The setup step: runs once the event loop is ready.
base::Status setup(shell::Application& app, const GeneratedContext& generated, const AppContext& context,
                   const std::shared_ptr<backend::DesktopBackendState>& backend_state,
                   std::shared_ptr<shell::AppPages>& pages) {
    const config::AppConfig& config = *generated.config;
    auto created = shell::AppPages::create_on_main(
        app, shell::AppPagesOptions{
                 .assets = generated.assets,
                 .policy = {.directives = config.csp,
                            .unmodified_directives = config.dangerous_disable_asset_csp_modification},
                 .access = generated.access,
                 .commands = {},
                 .data_directory = web_data_directory(config.identifier),
             });
    if (!created) {
        return base::fail(created.error());
    }
    pages = std::move(*created);

    // The sidecar starts before the window, so its start-up overlaps the page's.
    if (auto started = ensure_desktop_backend_started(backend_state, context); !started) {
        base::log::error("desktop-backend", "early startup failed: {}", started.error());
    }
    MainWindowAdditions additions;
    if (auto secret = backend_state->hub_launch_secret()) {
        additions.page_scripts.push_back(launch_secret_script(*secret));
    }
    auto window = create_main_window(*pages, config, additions);
    if (!window) {
        return base::fail(window.error());
    }
    base::log::info("desktop", "main window created");
    if (auto started = ensure_desktop_backend_started(backend_state, context); !started) {
        base::log::error("desktop-backend", "startup failed: {}", started.error());
    }
    if (auto secret = backend_state->hub_launch_secret()) {
        pages->evaluate(std::string(kMainWindowLabel), launch_secret_script(*secret));
    }
    auto keep_alive = backend::start_keep_alive(backend_state, [backend_state, context] {
        return ensure_desktop_backend_started(backend_state, context);
    });
    if (!keep_alive) {
        base::panic("failed to spawn thread");
    }
    keep_alive->detach();
    return {};
}

}  // namespace

int run(std::vector<std::string> arguments) {
    const std::filesystem::path home = data_home::home();
    crash::init_crash_reporting(home);

    auto context = std::make_shared<AppContext>(read_app_context());
    GeneratedContext generated = generate_context();
    generated.assets = serving_provider(std::move(generated.assets));

    auto application = shell::Application::create(shell::ApplicationOptions{
        .identifier = generated.config->identifier,
        .arguments = std::move(arguments),
    });
    if (!application) {
        base::panic("failed to build the application: " + application.error());
    }
    shell::Application& app = **application;
    logging::init_from_environment(home);

    app.state().manage(shell::state_keys::context, context);
    auto backend_state = std::make_shared<backend::DesktopBackendState>();
    app.state().manage(shell::state_keys::backend_state, backend_state);

    EventServices services;
    services.stop_backend = [backend_state] { backend_state->stop(); };
    app.on_second_launch([](shell::Application& running, const std::vector<std::string>& args,
                            const std::string&) { handle_second_launch(running, args); });
    app.on_window_event([&services](const shell::Window& window, shell::WindowEvent& event) {
        handle_window_event(window, event, services);
    });

    std::shared_ptr<shell::AppPages> pages;
    const int status = app.run(
        [&](shell::Application& running) { return setup(running, generated, *context, backend_state, pages); },
        [&services](shell::Application& running, const shell::RunEvent& event) {
            handle_run_event(running, event, services);
        });
    pages.reset();
    return status;
}

}  // namespace app
