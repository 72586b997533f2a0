#include "desktop/avatar_overlay.h"

#include <optional>
#include <string>

#include "desktop/avatar_placement.h"
#include "desktop/avatars.h"

namespace avatar_overlay {
namespace {

std::string overlay_label() { return std::string(avatars::kOverlayWindowLabel); }

std::optional<shell::Window> overlay(const OverlayContext& context) {
    if (context.app == nullptr) {
        return std::nullopt;
    }
    return context.app->window(avatars::kOverlayWindowLabel);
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
    if (context.events != nullptr) {
        (void)context.events->emit_to(overlay_label(), std::string(kAvatarShownEvent), nullptr);
    }
}

base::Status store_enabled(const OverlayContext& context, bool enabled) {
    avatars::SelectedAvatarPreference preference = avatars::avatar_preference(context.avatars_root);
    preference.enabled = enabled;
    return avatars::write_avatar_preference(context.avatars_root, preference);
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
    const bool enabled = avatars::avatar_preference(avatars_root).enabled;
    shell::PageWindowOptions options;
    options.visibility = enabled ? shell::InitialVisibility::shown : shell::InitialVisibility::hidden;
    options.page = std::string(kPage);
    options.transparent_page = true;
    // Nothing of the overlay needs to precede the main window's first paint.
    options.load_after_first_paint_of = std::string(kMainWindowLabel);
    auto window = pages.create_window_on_main(overlay_window_entry(), std::move(options));
    if (!window) {
        return base::fail(std::move(window.error()));
    }
    place_beside_main_window(app, *window);
    return {};
}

base::Status set_avatar_enabled(const OverlayContext& context, bool enabled) {
    if (auto stored = store_enabled(context, enabled); !stored) {
        return stored;
    }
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

void toggle_avatar_overlay(const OverlayContext& context) {
    const auto window = overlay(context);
    if (!window) {
        return;
    }
    // The tray reports nothing: each step's failure leaves the rest to go on.
    if (window->is_visible()) {
        (void)hide(*window);
        (void)store_enabled(context, false);
    } else {
        (void)show(*window);
        tell_shown(context);
        (void)store_enabled(context, true);
    }
}

base::Status handle_avatar_overlay_action(const OverlayContext& context, std::string_view action,
                                          const std::function<void()>& show_main_window) {
    if (action == kHideAction) {
        if (auto stored = store_enabled(context, false); !stored) {
            return stored;
        }
        if (const auto window = overlay(context)) {
            return hide(*window);
        }
        return {};
    }
    if (action == kOpenMainWindowAction) {
        if (show_main_window) {
            show_main_window();
        }
        return {};
    }
    return base::fail("unknown avatar overlay action: " + std::string(action));
}

}  // namespace avatar_overlay
