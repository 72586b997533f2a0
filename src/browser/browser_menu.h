#pragma once
// The native context menu of browser views. The page helper script reports a right-click that
// the page does not handle; the menu pops up over the main window at the pointer with the
// actions its target offers (page_menu_items.h), the target is remembered, and the chosen item
// comes back through the application's menu-event handler, which performs the action.
//
// Everything here runs on the main thread: the view's navigation handler calls the menu, the
// popup is posted behind it, and the window shell delivers menu events there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "browser/browser_views.h"
#include "browser/page_menu.h"
#include "browser/page_menu_items.h"
#include "browser/page_menu_popup.h"
#include "browser/page_menu_target.h"
#include "shell/application.h"
#include "shell/events.h"
#include "shell/external_opener.h"

namespace browser_menu {

// The one pending target of the process: empty at start, replaced by every popup, never cleared.
// A selection always acts on the latest menu's target, even an item of an older menu.
inline constinit PendingMenu PENDING;

// What the menu's actions reach. The views are held weakly: a selection after they are gone
// does nothing.
struct MenuServices {
    std::weak_ptr<browser::BrowserViews> views{};
    // Receives "browser://new-window" for all windows; held weakly, like every view's events.
    std::weak_ptr<shell::EventEmitter> events{};
    // Puts plain text on the desktop's clipboard; fails with the clipboard's message.
    std::function<base::Status(std::string_view text)> write_clipboard{};
    // Hands a web address to the desktop's browser; a failure is dropped.
    shell::ExternalOpener open_external{};
    // Saves the image at `image` (a web or data URL) to the Downloads folder, on a thread of its
    // own, reporting as the view `browser_id`.
    std::function<void(std::string browser_id, std::string image)> save_image{};
};

// The menu the browser views call on a right-click: reads the page's text (unreadable: the
// empty target) and posts the popup to the main thread; a failed popup is logged as a warning,
// "context menu failed: " + the error, under "browser".
std::shared_ptr<browser::PageMenu> make_page_menu(shell::Application& app);

// Builds the menu for `target`, remembers it in PENDING and pops it up over the window "main" at
// the pointer. Without that window nothing is shown, PENDING keeps its value and this succeeds.
// Main thread.
base::Status popup(shell::Application& app, std::string_view browser_id, const PageMenuTarget& target);

// Registers the application-wide menu-event handler that performs the page menu's items (item
// ids starting with kItemPrefix; every other id is left alone). Once, from the setup step.
void install(shell::Application& app, MenuServices services);

// What the handler does with one item id: the action it names, on PENDING's target; nothing for
// an id of another menu, an unknown action or when no menu was popped up yet. Main thread.
void handle_menu_event(const MenuServices& services, std::string_view item_id);

// Performs `action` for the pending target in its view; nothing when the view is gone. Clipboard
// failures are logged as warnings, "copy failed: " + the message, under "browser"; every other
// failure is dropped. Main thread.
void run(const MenuServices& services, const Pending& pending, Action action);

}  // namespace browser_menu
