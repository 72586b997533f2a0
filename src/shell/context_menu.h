#pragma once
// A menu popped up over a window at the mouse pointer, as a right-click brings one up. It is
// built from the same entries as the menu bar (menu_bar.h); its normal items report their id to
// the application's menu-event handlers (menu_events.h) only. Accelerators are shown beside
// their items but not bound: the menu is gone before a key could reach them.
//
//   shell::MenuList menu;
//   menu.append(shell::MenuItem{"page:reload", "Reload", true, {}});
//   auto built = shell::build_context_menu(app, "main", menu);
//   if (built) (*built)->pop_up();

#include <memory>
#include <string_view>

#include "base/result.h"
#include "shell/menu_bar.h"

namespace shell {

class Application;

// A context menu whose items are built, not shown yet.
class ContextMenu {
public:
    virtual ~ContextMenu() = default;
    // Shows it at the pointer's position over its window, in place of a menu popped up there
    // before. Returns once it is shown; the selection comes later, on the main thread. Main
    // thread only. Fails when the window is gone or not on screen.
    virtual base::Status pop_up() = 0;
};

// Builds `menu` for the window labelled `window_label`. Main thread only. Fails when there is
// no such window or an entry cannot be built.
base::Result<std::unique_ptr<ContextMenu>> build_context_menu(Application& app, std::string_view window_label,
                                                              const MenuList& menu);

}  // namespace shell
