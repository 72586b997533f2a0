#pragma once
// The application icon the user picks among four alternatives. On this desktop the application
// icon is the icon of the program's windows; the choice lasts until the next one or the end of
// the run, and is not stored.

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "shell/application.h"

namespace app {

// The pictures' names, exact and case-sensitive; each is "icons/dock/<name>.png" among the
// program's resources.
inline constexpr std::array<std::string_view, 4> kAppIconNames = {"classic", "chip", "midnight",
                                                                  "hologram"};

// The world set_app_icon works in; the program's own is system_icon_environment(), tests give
// their own.
struct IconEnvironment {
    // A path relative to the resource folder turned into a full path, or why it cannot be.
    std::function<base::Result<std::filesystem::path>(std::string_view relative)> resolve_resource;
    // Schedules the switch to the picture at the path on the main thread, without waiting for
    // it; fails only when the switch cannot be scheduled.
    std::function<base::Status(std::filesystem::path)> apply_icon;
};

// Checks the name, finds its picture and schedules the switch. True means scheduled: a picture
// that turns out not to decode is only logged. Fails with "unknown app icon: {name}",
// "failed resolving dock icon resource: {error}", "dock icon resource missing: {path}" or
// "failed switching dock icon: {error}".
base::Result<bool> set_app_icon(std::string_view name, const IconEnvironment& environment);

// Resources beside the executable; the switch posted to the main thread for `app`'s windows.
// `app` must outlive its event loop, as the program's does.
IconEnvironment system_icon_environment(const shell::Application& app);

// What the scheduled switch does, on the main thread (elsewhere it does nothing): decodes the
// picture, then makes it the icon of the main window and of the avatar overlay, those of them
// that exist. A picture that does not decode is logged (target "dock-icon") and changes nothing.
void apply_app_icon_on_main(const shell::Application& app, const std::filesystem::path& path);

}  // namespace app
