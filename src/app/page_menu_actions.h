#pragma once
// The browser views' page menu in this program: its actions reach the desktop's clipboard, the
// desktop's default browser and the application's pages.

#include <memory>

#include "browser/browser_menu.h"
#include "browser/browser_views.h"
#include "shell/event_relay.h"

namespace app {

// `events` reaches the application's pages; a relay, because an image being saved reports
// through it from a thread of its own, possibly after the pages are gone.
browser_menu::MenuServices page_menu_services(const std::shared_ptr<browser::BrowserViews>& views,
                                              const std::shared_ptr<shell::EventRelay>& events);

}  // namespace app
