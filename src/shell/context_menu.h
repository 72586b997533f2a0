#pragma once
// A menu popped up over a window at the mouse pointer, as a right-click brings one up. It is
// built from the same entries as the menu bar (menu_bar.h); its normal items report their id to
// the application's menu-event handlers (menu_events.h) only. Accelerators are shown beside
// their items but not bound: the menu is gone before a key could reach them.
//
//   shell::MenuList menu;
//   menu.append(shell::MenuItem{"page:reload", "Reload", true, {}});
//   shell::popup_context_menu(app, "main", menu);

#include <string_view>

#include "base/result.h"
#include "shell/menu_bar.h"

namespace shell {

class Application;

// Shows `menu` at the pointer's position over the window labelled `window_label`, in place of a
// menu popped up there before. Returns once it is shown; the selection comes later, on the main
// thread. Main thread only. Fails when there is no such window, it is not on screen, or an entry
// cannot be built.
base::Status popup_context_menu(Application& app, std::string_view window_label, const MenuList& menu);

}  // namespace shell
