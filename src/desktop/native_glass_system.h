#pragma once
// The main window's material in this process: the mode decided once, the material put on the
// main window at start-up and kept in step with the desktop's reduced-transparency setting,
// and the operations behind the page's commands. The desktop's own side is the `platform`
// part, implemented for this platform's window system.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/native_glass.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/window.h"

namespace native_glass {

namespace platform {

// Whether the screen can show a translucent window: a compositor runs and there is a visual
// with an alpha channel. Main thread.
bool supported();

// The material effects of `window` and its page. Main thread; the object lives no longer than
// the window's native side is needed (its operations do nothing once the window is gone).
std::unique_ptr<WindowMaterial> window_material(const shell::Window& window);

// Follows the desktop's accessibility wish for reduced transparency until the returned object
// goes: calls `seen` on the main thread with the setting's value once the desktop first tells
// it, then each time the desktop reports it changed. A desktop that does not say (no settings
// portal) is never heard from. Returns at once: the desktop is asked without waiting for it.
// Main thread.
std::shared_ptr<void> watch_reduce_transparency(std::function<void(bool)> seen);

// Sets the appearance of `window`'s pages: light, dark or the desktop's own. Main thread.
void apply_theme(const shell::Window& window, Theme theme);

}  // namespace platform

// The mode of this process: decided by the first call from the environment, the setting under
// `data_home` and what the screen can do, then the same for every caller. The first call
// happens on the main thread (the main window is built with it).
Mode mode(const std::filesystem::path& data_home);

// Whether transparency is reduced before the desktop has told its setting:
// KESTROVA_NATIVE_GLASS_REDUCE_TRANSPARENCY when set, else not. The desktop's setting follows
// once it arrives (install_with_mode).
bool reduce_transparency_at_start();

// The name of the main web view's page script while the material is in use, under which a
// later value replaces it.
inline constexpr std::string_view kPageScriptName = "native-glass";

// The main web view's page script while the material is in use, with the reduce-transparency
// value at start; none when the mode is off. Main thread.
std::optional<std::string> main_window_script(const std::filesystem::path& data_home);

// What stays of the material's work on the main window for the rest of the run: the watch of
// the desktop's setting.
class Installed {
public:
    virtual ~Installed() = default;
};

// Applies `mode`'s material to the main window (cleared while transparency is reduced at start)
// and follows the desktop's reduce-transparency setting: its first answer and every later change
// that differs from what the window shows re-applies or clears the material and replaces the
// page script (kPageScriptName) with the new value, which the current page also runs. Nothing
// for the mode off. Main thread.
std::unique_ptr<Installed> install_with_mode(std::shared_ptr<shell::AppPages> pages, const shell::Window& window,
                                             Mode mode);

// install_with_mode with this process's mode, kept for the rest of the process. Main thread.
void install(std::shared_ptr<shell::AppPages> pages, const shell::Window& window,
             const std::filesystem::path& data_home);

// This run's side of the status: its mode and what the screen can do. Main thread.
struct RunGlass {
    Mode mode = Mode::off;
    bool supported = false;
};
RunGlass run_glass(const std::filesystem::path& data_home);

// The status with the setting read from its file now. Any thread.
GlassStatus status(const RunGlass& run, const std::filesystem::path& data_home);

// Saves the setting and answers the status (whose `active` stays this run's). Any thread: the
// commands run it off the main thread, in turn with the setting file's other work.
base::Result<GlassStatus> native_glass_settings_set(const std::filesystem::path& data_home, const RunGlass& run,
                                                    bool enabled);

// Sets the appearance of the calling window when it is the main window and the material is in
// use; nothing otherwise. The change runs on the main loop; when it cannot be posted there, the
// shell's message is the failure.
base::Status set_native_glass_theme(const shell::Application& app, Mode mode, std::string_view caller_label,
                                    const std::optional<std::string>& theme);

}  // namespace native_glass
