#include "desktop/avatar_overlay.h"

#include <optional>
#include <string>
#include <utility>

#include "base/file_order.h"
#include "desktop/avatar_placement.h"
#include "desktop/avatars.h"
#include "shell/main_thread.h"

namespace desktop {
namespace {

std::string overlay_label() { return std::string(desktop::kOverlayWindowLabel); }

std::optional<shell::Window> overlay(const OverlayContext& context) {
    if (context.app == nullptr) {
        return std::nullopt;
    }
    return context.app->window(desktop::kOverlayWindowLabel);
}

// GTK's show and hide cannot fail on a live window; a window closed since it was looked up is
// the one way they do nothing.
base::Status show(const shell::Window& window) {
    if (!window.is_alive()) {
        return base::fail("failed showing avatar overlay: the window is closed");
    }
    window.show();
    return {};
}

base::Status hide(const shell::Window& window) {
    if (!window.is_alive()) {
        return base::fail("failed hiding avatar overlay: the window is closed");
    }
    window.hide();
    return {};
}

void tell_shown(const OverlayContext& context) {
    if (context.events) {
        (void)context.events->emit_to(overlay_label(), std::string(kAvatarShownEvent), nullptr);
    }
}

// Reads the preference and writes it back with the new flag, off the main thread and in turn
// with the selection file's other work; `stored` gets the outcome on the pool thread, before
// the file's next work starts.
void store_enabled(const std::filesystem::path& root, bool enabled,
                   std::move_only_function<void(base::Status)> stored) {
    base::run_in_file_order<base::Status>(
        desktop::selection_file(root),
        [root, enabled] {
            desktop::SelectedAvatarPreference preference = desktop::avatar_preference(root);
            preference.enabled = enabled;
            return desktop::write_avatar_preference(root, preference);
        },
        [stored = std::move(stored)](base::Result<base::Status> outcome) mutable {
            stored(outcome ? std::move(*outcome) : base::fail(std::move(outcome.error())));
        });
}

// Shows or hides the overlay as the stored flag now says, telling the page when it is shown.
base::Status follow_flag(const OverlayContext& context, bool enabled) {
    const auto window = overlay(context);
    if (!window) {
        return {};
    }
    if (!enabled) {
        return hide(*window);
    }
    if (auto shown = show(*window); !shown) {
        return shown;
    }
    tell_shown(context);
    return {};
}

// Beside the main window, when it is on the screen; otherwise where the window system put it.
void place_beside_main_window(shell::Application& app, const shell::Window& window) {
    const auto main = app.window(kMainWindowLabel);
    if (!main) {
        return;
    }
    const auto position = main->outer_position_on_main();
    const auto size = main->inner_size_on_main();
    if (!position || !size) {
        return;
    }
    const double scale = main->scale_factor_on_main().value_or(1.0);
    window.set_outer_position(overlay_position(
        MainWindowGeometry{.x = position->x, .y = position->y, .inner_height = size->height, .scale = scale}));
}

}  // namespace

shell::WindowEntry overlay_window_entry() {
    shell::WindowEntry entry;
    entry.label = overlay_label();
    entry.title = std::string(kTitle);
    entry.width = kOverlayWidth;
    entry.height = kOverlayHeight;
    entry.resizable = false;
    entry.decorations = false;
    entry.always_on_top = true;
    entry.visible_on_all_workspaces = true;
    entry.transparent = true;
    entry.shadow = false;
    entry.focused = false;
    return entry;
}

base::Status setup_avatar_overlay(shell::AppPages& pages, shell::Application& app,
                                  const std::filesystem::path& avatars_root) {
    const bool enabled = desktop::avatar_preference(avatars_root).enabled;
    shell::PageWindowOptions options;
    options.visibility = enabled ? shell::InitialVisibility::shown : shell::InitialVisibility::hidden;
    options.page = std::string(kPage);
    options.transparent_page = true;
    // Most users never show it: a hidden overlay gets its page, and its web process, only when
    // first shown. The page reads the avatar and the selection as it loads, so it misses
    // nothing it was not there to hear.
    options.hidden_page_load = shell::HiddenPageLoad::when_first_shown;
    // Nothing of the overlay needs to precede the main window's first paint.
    options.load_after_first_paint_of = std::string(kMainWindowLabel);
    auto window = pages.create_window_on_main(overlay_window_entry(), std::move(options));
    if (!window) {
        return base::fail(std::move(window.error()));
    }
    place_beside_main_window(app, *window);
    return {};
}

void set_avatar_enabled(OverlayContext context, bool enabled, Done done) {
    const std::filesystem::path root = context.avatars_root;
    // Posted while the file's turn is still held, so the window follows the changes in order.
    auto follow = [context = std::move(context), enabled, done = std::move(done)](base::Status stored) mutable {
        (void)shell::post_to_main([context = std::move(context), enabled, done = std::move(done),
                                   stored = std::move(stored)]() mutable {
            done(stored ? follow_flag(context, enabled) : std::move(stored));
        });
    };
    store_enabled(root, enabled, std::move(follow));
}

void toggle_avatar_overlay(const OverlayContext& context) {
    const auto window = overlay(context);
    if (!window) {
        return;
    }
    // The tray reports nothing: each step's failure leaves the rest to go on.
    const bool enabled = !window->is_visible();
    if (enabled) {
        (void)show(*window);
        tell_shown(context);
    } else {
        (void)hide(*window);
    }
    store_enabled(context.avatars_root, enabled, [](base::Status) {});
}

void handle_avatar_overlay_action(OverlayContext context, std::string_view action,
                                  const std::function<void()>& show_main_window, Done done) {
    if (action == kHideAction) {
        set_avatar_enabled(std::move(context), false, std::move(done));
        return;
    }
    if (action == kOpenMainWindowAction) {
        if (show_main_window) {
            show_main_window();
        }
        done({});
        return;
    }
    done(base::fail("unknown avatar overlay action: " + std::string(action)));
}

}  // namespace desktop
