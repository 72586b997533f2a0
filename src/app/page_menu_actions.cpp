/*
 * Fills the page menu's service table with desktop functions and an image save that reports
 * through the event relay.
 */
#include "app/page_menu_actions.h"

#include "browser/image_save.h"
#include "desktop/clipboard.h"
#include "desktop/open_with_default_app.h"

namespace app {

browser_menu::MenuServices page_menu_services(const std::shared_ptr<browser::BrowserViews>& views,
                                              const std::shared_ptr<shell::EventRelay>& events) {
    // Null views fall back to the process environment. The lookup is copied into the save callback
    // because a save can be asked for long after this function has returned.
    base::EnvLookup env = views ? views->env() : base::process_env;
    return browser_menu::MenuServices{
        .views = views,
        .events = events,
        .write_clipboard = clipboard::platform::write_text,
        .open_external = desktop::open_uri_with_default_app,
        // The save's thread holds the relay, never the pages themselves.
        .save_image = [events, env = std::move(env)](std::string browser_id, std::string image) {
            browser_menu::save_image(events, std::move(browser_id), std::move(image), env);
        },
    };
}

}  // namespace app
