/*
 * Fills the page menu's service table, so that copying writes to the desktop clipboard, links open
 * in the default application, and views and events stay shared with the caller.
 */
#include "app/page_menu.h"

#include "desktop/clipboard.h"
#include "desktop/open_with_default_app.h"

namespace app {

browser_menu::MenuServices page_menu_services(const std::shared_ptr<browser::BrowserViews>& views,
                                              const std::shared_ptr<shell::EventEmitter>& events) {
    return browser_menu::MenuServices{
        .views = views,
        .events = events,
        .write_clipboard = clipboard::platform::write_text,
        .open_external = desktop::open_uri_with_default_app,
        .save_image = [](std::string, std::string) {},
    };
}

}  // namespace app
