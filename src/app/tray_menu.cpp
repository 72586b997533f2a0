/*
 * Builds the tray menu, turns update state, hub health and session counts into its texts, and
 * routes a click to an action by item id. setup_tray_icon hands the menu's entries to the icon and
 * registers the TrayMenuState holding the items that change. Afterwards set_tray_status and
 * apply_update_status_to_tray work on that shared state: the first stores the hub's health, and
 * the second reads it back to redraw the status line when only the update status is known.
 */
#include "app/tray_menu.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"

namespace app {

namespace {

constexpr std::string_view kRestartToUpdate = "Restart to Update";

// Success passes through unchanged; a failure keeps its own text after the prefix, so the caller
// can tell which tray call failed.
base::Status with_prefix(base::Status status, std::string_view prefix) {
    if (!status) {
        return base::fail(std::string(prefix) + status.error());
    }
    return {};
}

// For items whose id must be known in advance, because handle_tray_menu_event compares the clicked
// id with the same constants.
base::Result<shell::TrayMenuItem> fixed_item(std::string_view id, std::string text, bool enabled = true) {
    return shell::TrayMenuItem::create({.id = std::string(id), .text = std::move(text), .enabled = enabled});
}

}  // namespace

// ---- Texts ----

std::string tray_status_line(const update::UpdateStatus& status, bool hub_healthy) {
    // A phase other than idle hides the hub's health: while downloading with the hub disconnected,
    // the line reads "Status: Downloading Update". Only idle leaves the switch and reaches the
    // health texts.
    switch (status.state) {
        case update::UpdatePhase::checking:
            return "Status: Checking for Updates";
        case update::UpdatePhase::downloading:
            return "Status: Downloading Update";
        case update::UpdatePhase::ready:
            return "Status: Update Available";
        case update::UpdatePhase::error:
            return "Status: Update Check Failed";
        case update::UpdatePhase::idle:
            break;
    }
    return hub_healthy ? "Status: Healthy" : "Status: Hub Disconnected";
}

// Zero takes the plural too: the menu line starts as "0 sessions running".
std::string session_count_line(std::uint32_t running_sessions) {
    if (running_sessions == 1) {
        return "1 session running";
    }
    return std::to_string(running_sessions) + " sessions running";
}

std::string tray_tooltip_text(std::string_view display_name, std::uint32_t running_sessions) {
    std::string tooltip(display_name);
    // With no session the tooltip is the bare name; with 2 it is the name, a dash and "2 sessions
    // running".
    if (running_sessions > 0) {
        tooltip += " \u2014 ";
        tooltip += session_count_line(running_sessions);
    }
    return tooltip;
}

// No session gives no title at all, so the figure 0 is not put beside the icon.
std::optional<std::string> tray_title(std::uint32_t running_sessions) {
    if (running_sessions == 0) {
        return std::nullopt;
    }
    return std::to_string(running_sessions);
}

RestartItemLook restart_item_text_and_enabled(const update::UpdateStatus& status) {
    // Both conditions are needed: a ready status without a version keeps the plain, disabled item.
    // Ready with version "1.2.0" gives "Restart to Update (1.2.0)", enabled.
    if (status.state == update::UpdatePhase::ready && status.version) {
        return {.text = fmt::format("{} ({})", kRestartToUpdate, *status.version), .enabled = true};
    }
    return {.text = std::string(kRestartToUpdate), .enabled = false};
}

// ---- The menu ----

base::Result<TrayMenu> build_tray_menu(std::string_view display_name, std::string_view version_text) {
    // The three items that change later get ids of the tray facility's choosing.
    auto status = shell::TrayMenuItem::create({.id = std::nullopt, .text = tray_status_line({}, true), .enabled = false});
    auto sessions = shell::TrayMenuItem::create({.id = std::nullopt, .text = session_count_line(0), .enabled = false});
    // Disabled until apply_update_status_to_tray sees a ready update. Its id is fixed, unlike
    // those of the two lines above, because a click on it must be recognised.
    auto restart = fixed_item(tray_item_ids::restart_update, std::string(kRestartToUpdate), false);
    auto open = fixed_item(tray_item_ids::open, std::string(display_name) + " v" + std::string(version_text));
    auto new_session = fixed_item(tray_item_ids::new_session, "New Session");
    auto settings = fixed_item(tray_item_ids::settings, "Settings");
    auto toggle_avatar = fixed_item(tray_item_ids::toggle_avatar, "Show/Hide Avatar");
    auto quit = fixed_item(tray_item_ids::quit, "Quit");
    // One failed item fails the whole menu, and the first error in this order is returned. The
    // check must come before the dereferences below.
    for (const auto* item : {&status, &sessions, &restart, &open, &new_session, &settings, &toggle_avatar, &quit}) {
        if (!*item) {
            return base::fail(item->error());
        }
    }

    TrayMenu menu;
    // The state gets the same three items that go into the entries, so later changes can be made
    // without searching the menu.
    menu.state = std::make_shared<TrayMenuState>(*status, *sessions, *restart);
    const shell::TraySeparator separator;
    menu.entries = {*open,        *status,   separator,      *restart, separator, *new_session,
                    *sessions,    separator, *settings,      *toggle_avatar,      separator, *quit};
    return menu;
}

// ---- What the items do ----

void handle_tray_menu_event(const TrayActions& actions, std::string_view item_id) {
    // Calling an empty std::function throws, so an action that was not supplied makes its item do
    // nothing.
    const auto run = [](const std::function<void()>& action) {
        if (action) {
            action();
        }
    };
    const auto queue = [&](DesktopAction action) {
        if (actions.queue_action) {
            actions.queue_action(std::move(action));
        }
    };
    // An id that matches no branch is ignored.
    if (item_id == tray_item_ids::open) {
        run(actions.show_main_window);
    } else if (item_id == tray_item_ids::new_session) {
        queue(desktop_action::NewSession{});
    } else if (item_id == tray_item_ids::settings) {
        queue(desktop_action::OpenSettings{});
    } else if (item_id == tray_item_ids::toggle_avatar) {
        run(actions.toggle_avatar);
    } else if (item_id == tray_item_ids::restart_update) {
        run(actions.restart_for_update);
    } else if (item_id == tray_item_ids::quit) {
        run(actions.quit);
    }
}

// ---- Set-up and updates ----

base::Status setup_tray_icon(shell::Application& app, TraySetup setup) {
    auto menu = build_tray_menu(setup.display_name, setup.version_text);
    if (!menu) {
        return base::fail(std::move(menu.error()));
    }
    auto icon = shell::create_tray_icon_on_main(
        app, shell::TrayIconOptions{
                 .id = std::string(kTrayIconId),
                 .image_png = std::vector<std::uint8_t>(setup.image_png.begin(), setup.image_png.end()),
                 .image_is_template = true,
                 .menu = std::move(menu->entries),
                 .tooltip = tray_tooltip_text(setup.display_name, 0),
                 .title = std::nullopt,
                 .on_menu_event = [actions = std::move(setup.actions)](std::string_view item_id) {
                     handle_tray_menu_event(actions, item_id);
                 },
             });
    // A missing icon does not fail the setup. The state is still registered below, so later
    // updates find it, and set_tray_status copes with having no icon.
    if (!icon) {
        base::log::error("tray", "the tray icon is not shown: {}", icon.error());
    }
    // Only the entries were moved out of the menu above; its state is still intact here.
    if (!app.state().manage(kTrayMenuKey, menu->state)) {
        return base::fail("the tray menu state is already registered");
    }
    return {};
}

// The finder keeps a reference to the application, so it must not be called after the application
// is gone. It looks the icon up on each call.
FindTrayIcon tray_icon_finder(shell::Application& app) {
    return [&app](std::string_view id) { return shell::find_tray_icon(app, id); };
}

base::Status set_tray_status(TrayMenuState& tray, const update::UpdateState& updates, const FindTrayIcon& find_icon,
                             std::string_view display_name, bool hub_healthy, std::uint32_t running_sessions) {
    // Stored before anything that can fail, so that a later update status change shows the new
    // health even if a text change below returns early.
    tray.hub_healthy.store(hub_healthy);
    // Taken after the health lock is released: the two locks are never held together.
    const update::UpdateStatus status = updates.snapshot();
    if (auto set = with_prefix(tray.status_item.set_text(tray_status_line(status, hub_healthy)),
                               "failed updating tray status: ");
        !set) {
        return set;
    }
    if (auto set = with_prefix(tray.sessions_item.set_text(session_count_line(running_sessions)),
                               "failed updating tray session count: ");
        !set) {
        return set;
    }
    // Without a finder or an icon this still counts as success: the two menu lines are already
    // updated, and only the tooltip and title are left out.
    const auto icon = find_icon ? find_icon(kTrayIconId) : std::nullopt;
    if (!icon) {
        return {};
    }
    if (auto set = with_prefix(icon->set_tooltip(tray_tooltip_text(display_name, running_sessions)),
                               "failed updating tray tooltip: ");
        !set) {
        return set;
    }
    return with_prefix(icon->set_title(tray_title(running_sessions)), "failed updating tray badge: ");
}

// Leaves the session line, tooltip and title alone, since they do not depend on the update. Each
// change is tried even if the one before it failed.
void apply_update_status_to_tray(TrayMenuState& tray, const update::UpdateStatus& status) {
    const bool hub_healthy = tray.hub_healthy.load();
    // The update went on whatever the menu does; a failed change is only worth a trace.
    if (auto set = tray.status_item.set_text(tray_status_line(status, hub_healthy)); !set) {
        base::log::debug("tray", "status line not updated: {}", set.error());
    }
    const RestartItemLook restart = restart_item_text_and_enabled(status);
    if (auto set = tray.restart_item.set_text(restart.text); !set) {
        base::log::debug("tray", "restart item not updated: {}", set.error());
    }
    // When the status is no longer ready, this disables the item again, and the text above has
    // lost its version.
    if (auto set = tray.restart_item.set_enabled(restart.enabled); !set) {
        base::log::debug("tray", "restart item not updated: {}", set.error());
    }
}

}  // namespace app
