/*
 * Switches the windows' icon in two stages. set_app_icon checks the name and the file on the
 * caller's thread, reaching the outside through the two functions of IconEnvironment. The system
 * environment then posts apply_app_icon_on_main, which decodes the picture and sets it. Errors of
 * the first stage go back to the caller, a decoding error of the second goes to the log.
 */
#include "app/dock_icon.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/main_window.h"
#include "app/resources.h"
#include "app/something_exists.h"
#include "base/log.h"
#include "base/text.h"
#include "shell/icon_image.h"
#include "shell/main_thread.h"

namespace app {

namespace {

// The windows that carry the application's icon.
constexpr std::array<std::string_view, 2> kIconWindowLabels = {kMainWindowLabel, "avatar-overlay"};

// A native path need not be valid UTF-8; the lossy conversion makes it fit for messages and the
// log.
std::string shown(const std::filesystem::path& path) {
    return base::text::from_utf8_lossy(path.native());
}

}  // namespace

base::Result<bool> set_app_icon(std::string_view name, const IconEnvironment& environment) {
    // The name becomes part of a path below, so only an exact match goes on: "Chip" or "../chip"
    // stops here.
    if (std::ranges::find(kAppIconNames, name) == kAppIconNames.end()) {
        return base::fail("unknown app icon: " + std::string(name));
    }
    const std::string relative = "icons/dock/" + std::string(name) + ".png";
    base::Result<std::filesystem::path> path = environment.resolve_resource(relative);
    if (!path) {
        return base::fail("failed resolving dock icon resource: " + path.error());
    }
    // Checked before scheduling, while a missing picture can still be reported to the caller.
    if (!something_exists(*path)) {
        return base::fail("dock icon resource missing: " + shown(*path));
    }
    if (base::Status scheduled = environment.apply_icon(*path); !scheduled) {
        return base::fail("failed switching dock icon: " + scheduled.error());
    }
    return true;
}

IconEnvironment system_icon_environment(const shell::Application& app) {
    return IconEnvironment{
        .resolve_resource = [](std::string_view relative) { return resolve_resource(relative); },
        // The loop drops whatever is still queued when it ends, before the application goes, so
        // the task never outlives `app`.
        .apply_icon =
            [app = &app](std::filesystem::path path) {
                return shell::post_to_main(
                    [app, path = std::move(path)] { apply_app_icon_on_main(*app, path); });
            },
    };
}

void apply_app_icon_on_main(const shell::Application& app, const std::filesystem::path& path) {
    if (!shell::is_main_thread()) {
        return;
    }
    // Decoded once, before a window is touched, so a bad picture leaves the icons as they were.
    base::Result<shell::IconImage> image = shell::load_icon_image(path);
    if (!image) {
        base::log::warn("dock-icon", "failed loading image: {}", shown(path));
        return;
    }
    for (std::string_view label : kIconWindowLabels) {
        // Windows are looked up when the task runs, not when it was posted, so one closed in
        // between is skipped.
        if (std::optional<shell::Window> window = app.window(label)) {
            shell::set_window_icon_on_main(*window, *image);
        }
    }
}

}  // namespace app
