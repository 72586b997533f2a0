#pragma once
// The browser views' page menu in this program: its actions reach the desktop's clipboard, the
// desktop's default browser and the application's pages.

#include <memory>

#include "browser/browser_menu.h"
#include "browser/browser_views.h"
#include "shell/events.h"

namespace app {

// Saving an image does nothing yet.
browser_menu::MenuServices page_menu_services(const std::shared_ptr<browser::BrowserViews>& views,
                                              const std::shared_ptr<shell::EventEmitter>& events);

}  // namespace app
