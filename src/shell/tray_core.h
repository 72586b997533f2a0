#pragma once
// Inside the tray facility: the records behind the TrayMenuItem and TrayIcon handles, and the
// seam between the portable handles and the platform that shows them. Only the tray's own
// implementation files include this.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/application.h"
#include "shell/tray.h"

namespace shell::detail {

// What the platform shows for one menu item. Main thread only.
class TrayItemView {
public:
    virtual ~TrayItemView() = default;
    virtual void show(const std::string& text, bool enabled) = 0;
};

// What the platform shows for one icon; it owns the views of the icon's items. Main thread
// only, including its destruction.
class TrayIconView {
public:
    virtual ~TrayIconView() = default;
    virtual void show_tooltip(const std::string& tooltip) = 0;
    virtual void show_title(const std::optional<std::string>& title) = 0;
};

struct TrayItemCore {
    std::string id;  // fixed at creation

    mutable std::mutex mutex;
    std::string text;
    bool enabled = true;
    // The item's place in a built menu; expired while the item is in none (never placed, or
    // its icon is gone), so an item can be in at most one live menu.
    std::weak_ptr<TrayItemView> view;
};

struct TrayIconCore {
    TrayIconCore() = default;
    TrayIconCore(const TrayIconCore&) = delete;
    TrayIconCore& operator=(const TrayIconCore&) = delete;
    // Hands the view to the main thread when the last handle goes elsewhere.
    ~TrayIconCore();

    std::string id;                  // fixed at creation
    bool image_is_template = false;  // fixed at creation
    std::shared_ptr<TrayIconView> view;  // set before the core is shared

    mutable std::mutex mutex;
    std::string tooltip;
    std::optional<std::string> title;
};

// A text the platform can show: valid UTF-8 without NUL characters (C strings end there).
// `what` names the text in the message ("the tooltip of tray icon `main`").
base::Status check_tray_text(std::string_view text, std::string_view what);

// Whether the item is in a live menu now.
bool is_placed(const TrayItemCore& item);

// Puts the item in a built menu, shown by `view`. Main thread, after is_placed answered false.
void place_item(TrayItemCore& item, const std::shared_ptr<TrayItemView>& view);

// The application's icon registry: answers false when an icon of that id exists already.
bool register_tray_icon(Application& app, const TrayIcon& icon);

}  // namespace shell::detail
