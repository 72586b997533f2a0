#pragma once
// The tray icon: a menu naming the application and its version, a status line (native update
// progress, else the health of the agent's hub), the restart that applies a downloaded update,
// the number of running sessions, and quick actions. Two writers keep it current: the page,
// through set_tray_status, and every change of the native update status, through
// apply_update_status_to_tray.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop_action.h"
#include "app/tray_icon_image.h"
#include "base/result.h"
#include "shell/application.h"
#include "shell/tray.h"
#include "update/update_state.h"

namespace app {

inline constexpr std::string_view kTrayIconId = "trelk-code";

namespace tray_item_ids {
inline constexpr std::string_view open = "tray-open";
inline constexpr std::string_view restart_update = "tray-restart-update";
inline constexpr std::string_view new_session = "tray-new-session";
inline constexpr std::string_view settings = "tray-settings";
inline constexpr std::string_view toggle_avatar = "tray-toggle-avatar";
inline constexpr std::string_view quit = "tray-quit";
}  // namespace tray_item_ids

// ---- Texts ----

// "Status: Checking for Updates", "Status: Downloading Update", "Status: Update Available" or
// "Status: Update Check Failed" for those update states (compared exactly); for any other
// state "Status: Healthy" or "Status: Hub Disconnected".
std::string tray_status_line(const update::UpdateStatus& status, bool hub_healthy);

// "1 session running", else "<n> sessions running" (also for 0).
std::string session_count_line(std::uint32_t running_sessions);

// The display name alone for 0 sessions, else the display name, " — " and the count line.
std::string tray_tooltip_text(std::string_view display_name, std::uint32_t running_sessions);

// The text beside the icon: the count in decimal, none for 0.
std::optional<std::string> tray_title(std::uint32_t running_sessions);

struct RestartItemLook {
    std::string text;
    bool enabled = false;

    friend bool operator==(const RestartItemLook&, const RestartItemLook&) = default;
};

// "Restart to Update (<version>)", enabled, once an update with a version is ready;
// otherwise "Restart to Update", disabled.
RestartItemLook restart_item_text_and_enabled(const update::UpdateStatus& status);

// ---- The tray's shared record ----

// The hub health the page last reported; healthy until it reports otherwise. The lock is held
// only while the flag is copied, never together with the update status's own lock.
class HubHealth {
public:
    void store(bool healthy) {
        std::lock_guard lock(mutex_);
        healthy_ = healthy;
    }
    bool load() const {
        std::lock_guard lock(mutex_);
        return healthy_;
    }

private:
    mutable std::mutex mutex_;
    bool healthy_ = true;
};

// Registered under kTrayMenuKey by setup_tray_icon and kept until the process ends. The items
// are handles to the very items of the tray menu.
struct TrayMenuState {
    TrayMenuState(shell::TrayMenuItem status, shell::TrayMenuItem sessions, shell::TrayMenuItem restart)
        : status_item(std::move(status)), sessions_item(std::move(sessions)), restart_item(std::move(restart)) {}

    shell::TrayMenuItem status_item;
    HubHealth hub_healthy;
    shell::TrayMenuItem sessions_item;
    shell::TrayMenuItem restart_item;
};

inline constexpr std::string_view kTrayMenuKey = "trayMenu";

// The tray menu in its fresh state: twelve entries (eight items, four separators) and the
// record holding the three items that change later.
struct TrayMenu {
    std::shared_ptr<TrayMenuState> state;
    std::vector<shell::TrayMenuEntry> entries;
};

// The first item reads "<display name> v<version>".
base::Result<TrayMenu> build_tray_menu(std::string_view display_name, std::string_view version_text);

// ---- What the menu's items do ----

// Each runs on the main thread; an empty one makes its item do nothing.
struct TrayActions {
    std::function<void()> show_main_window;
    // Queues a desktop action for the page (and shows the main window).
    std::function<void(DesktopAction)> queue_action;
    std::function<void()> toggle_avatar;
    // Stops the backend sidecar, then relaunches the program at once (a failure is logged and
    // the program goes on, sidecar included).
    std::function<void()> restart_for_update;
    // Exits the program with status 0 (the exit events then stop sessions and sidecar).
    std::function<void()> quit;
};

// Runs the action of the item with this id (compared exactly); other ids are ignored.
void handle_tray_menu_event(const TrayActions& actions, std::string_view item_id);

// ---- Set-up and updates ----

struct TraySetup {
    std::string display_name;  // display_app_name of the product name
    std::string version_text;  // the configured version, dotted
    TrayActions actions;
    std::span<const std::uint8_t> image_png = tray_icon_png();
};

// Builds the menu and the icon "trelk-code" (a template image, the tooltip the display name,
// no title) and registers the TrayMenuState under "trayMenu" in the application's records,
// where the commands and the updater find it. Main thread, once, during setup. The tray is
// optional: an icon the tray facility cannot make (say, no room on the disk for its image) is
// logged and the program runs on without it, its menu state still registered so that the
// page's reports and the updater's changes go on being kept. Fails only when the menu cannot
// be built or its state is registered already.
base::Status setup_tray_icon(shell::Application& app, TraySetup setup);

// Finds a tray icon by id; in the program: shell::find_tray_icon on the application.
using FindTrayIcon = std::function<std::optional<shell::TrayIcon>(std::string_view id)>;
FindTrayIcon tray_icon_finder(shell::Application& app);

// What the page reports: stores the hub health, then sets the status line (from the current
// update status), the session count line and, when the icon exists, its tooltip and title.
// Each step's failure ends the call with "failed updating tray status: ", "failed updating
// tray session count: ", "failed updating tray tooltip: " or "failed updating tray badge: "
// followed by the tray's own message; earlier steps stay done. The restart item is not
// touched. A missing icon is not an error.
base::Status set_tray_status(TrayMenuState& tray, const update::UpdateState& updates, const FindTrayIcon& find_icon,
                             std::string_view display_name, bool hub_healthy, std::uint32_t running_sessions);

// Mirrors a changed native update status into the tray: the status line (with the last hub
// health reported) and the restart item. Any thread; failures are ignored, since the update
// itself went on regardless.
void apply_update_status_to_tray(TrayMenuState& tray, const update::UpdateStatus& status);

}  // namespace app
