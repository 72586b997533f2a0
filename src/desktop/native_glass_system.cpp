/*
 * Decides once per process whether the main window gets the glass material, then applies it and
 * keeps it matched to the reduced-transparency setting. The mode gates the rest: when it is off
 * there is no page script, no material and no theme change. Installing sets the material first and
 * then starts a watch whose reports update both the material and the page script. Saving the
 * setting writes only the file, so a running process keeps the mode it started with.
 */
#include "desktop/native_glass_system.h"

#include <mutex>
#include <utility>

#include "shell/main_thread.h"

namespace native_glass {
namespace {

constexpr std::string_view kMainWindowLabel = "main";

// Owns the watch behind the plain Installed interface; destroying this object releases its hold on
// the watch, and the following ends with the last holder.
class WatchingInstall final : public Installed {
public:
    explicit WatchingInstall(std::shared_ptr<void> watch) : watch_(std::move(watch)) {}

private:
    std::shared_ptr<void> watch_;
};

}  // namespace

Mode mode(const std::filesystem::path& data_home) {
    static std::once_flag decided;
    static Mode value = Mode::off;
    // Only the first call's `data_home` counts; later callers get the stored value whatever path
    // they pass. Concurrent first callers wait here until it is decided.
    std::call_once(decided, [&] {
        const auto override_mode = env_override();
        const bool enabled = read_enabled(data_home);
        value = decide_mode(override_mode, enabled, platform::supported());
    });
    return value;
}

bool reduce_transparency_at_start() { return reduce_transparency_override().value_or(false); }

std::optional<std::string> main_window_script(const std::filesystem::path& data_home) {
    if (mode(data_home) == Mode::off) {
        return std::nullopt;
    }
    return page_script(reduce_transparency_at_start());
}

std::unique_ptr<Installed> install_with_mode(std::shared_ptr<shell::AppPages> pages, const shell::Window& window,
                                             Mode mode) {
    if (mode == Mode::off) {
        return nullptr;
    }
    // Shared rather than unique because the callback below must keep the material usable after
    // this function returns.
    std::shared_ptr<WindowMaterial> material = platform::window_material(window);
    const bool reduce = reduce_transparency_at_start();
    set_glass(*material, mode, !reduce);
    // The watch outlives nothing it reaches: the pages only weakly, the material through its
    // own checks on the window. The page script is replaced rather than only run: the desktop's
    // first answer may come before the page has loaded, and later pages must start with it.
    auto last_seen = std::make_shared<ReduceTransparencyWatch>(
        reduce, [weak = std::weak_ptr(pages), material, mode, label = window.label()](bool now) {
            set_glass(*material, mode, !now);
            if (const auto held = weak.lock()) {
                held->set_page_script(label, std::string(kPageScriptName), page_script(now));
            }
        });
    // With the override set to true and the desktop reporting false, true is reported; that equals
    // the starting value, so the window stays as it is.
    auto watch = platform::watch_reduce_transparency([last_seen](bool desktop_value) {
        // While the environment decides, the desktop's changes are not looked at.
        last_seen->report(reduce_transparency_override().value_or(desktop_value));
    });
    return std::make_unique<WatchingInstall>(std::move(watch));
}

void install(std::shared_ptr<shell::AppPages> pages, const shell::Window& window,
             const std::filesystem::path& data_home) {
    // The watch lasts as long as the process: held here, never released.
    static std::unique_ptr<Installed>* kept = nullptr;
    auto installed = install_with_mode(std::move(pages), window, mode(data_home));
    // A second call still applies the material, but its own watch ends on return because the first
    // one is kept.
    if (installed && kept == nullptr) {
        kept = new std::unique_ptr<Installed>(std::move(installed));
    }
}

RunGlass run_glass(const std::filesystem::path& data_home) {
    return RunGlass{.mode = mode(data_home), .supported = platform::supported()};
}

GlassStatus status(const RunGlass& run, const std::filesystem::path& data_home) {
    return read_status(run.mode, run.supported, data_home);
}

base::Result<GlassStatus> native_glass_settings_set(const std::filesystem::path& data_home, const RunGlass& run,
                                                    bool enabled) {
    if (auto written = write_settings(data_home, GlassSettings{.enabled = enabled}); !written) {
        return base::fail(std::move(written.error()));
    }
    // Reads the file back, so the answer shows the saved setting beside the unchanged mode of this
    // run.
    return native_glass::status(run, data_home);
}

base::Status set_native_glass_theme(const shell::Application& app, Mode mode, std::string_view caller_label,
                                    const std::optional<std::string>& theme) {
    // Other windows get success, not an error, so a page need not know whether glass is in use.
    if (mode == Mode::off || caller_label != kMainWindowLabel) {
        return {};
    }
    const auto window = app.window(caller_label);
    if (!window) {
        return {};
    }
    // Window and theme are captured by value because the task may run after this call has
    // returned.
    return shell::post_to_main([window = *window, chosen = theme_from(theme)] {
        platform::apply_theme(window, chosen);
    });
}

}  // namespace native_glass
