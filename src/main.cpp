// Process entry. The start-up sequence resolves the data home, installs crash reporting and
// logging, and builds the run-time configuration with the embedded interface files. The
// window shell does not exist yet: the program reports what it would start, then exits.

#include <cstdlib>
#include <iostream>

#include "app/crash.h"
#include "app/data_home.h"
#include "app/logging.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/thread.h"
#include "config/app_config.h"
#include "config/embedded_ui.h"

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

int run() {
    const auto home = app::data_home::home();
    app::crash::init_crash_reporting(home);
    app::logging::init_from_environment(home);

    // The configuration is read on a thread with a large stack, as the window shell's context
    // generation needs; the main thread waits for it.
    const config::AppConfig* app_config = nullptr;
    auto context_thread = base::start_thread(
        "create-app-context", [&] { app_config = &config::app_config(); },
        base::ThreadOptions{.stack_size = kContextStackSize});
    if (!context_thread) {
        base::panic("unable to create thread with 8MiB stack: " + context_thread.error());
    }
    if (auto joined = context_thread->join(); !joined || app_config == nullptr) {
        std::cerr << "the generated application context panicked during creation\n";
        return 101;
    }

    const config::EmbeddedUi embedded_ui;
    const auto* main_window = app_config->window("main");
    base::log::info("desktop", "{} {} starting; data home {}", app_config->product_name,
                    app_config->version_text, home.string());
    std::cout << app_config->product_name << ' ' << app_config->version_text << '\n'
              << "  data home:       " << home.string() << '\n'
              << "  log file:        " << (home / "data" / "logs" / "casement.log").string() << '\n'
              << "  interface files: " << embedded_ui.size() << " embedded\n";
    if (main_window != nullptr) {
        std::cout << "  main window:     \"" << main_window->title << "\", " << main_window->width
                  << " x " << main_window->height << ", showing index.html\n";
    }
    std::cout << "The window shell is not built yet: no window opens and no sidecar starts.\n";
    return EXIT_SUCCESS;
}

}  // namespace

int main() { return base::run_main_reporting_panics(run); }
