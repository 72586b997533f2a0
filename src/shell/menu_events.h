#pragma once
// Menu selections as the application sees them: besides the handler a menu was built with,
// every chosen item's id also reaches the handlers registered for the whole application, so
// that a part of the program can serve items of menus it did not build (the browser's page
// menu is popped up by the embedded browser and answered through here).
//
//   shell::add_menu_event_handler(app, [](std::string_view id) { ... });

#include <functional>
#include <string_view>

namespace shell {

class Application;

// Called on the main thread with the id of the chosen item.
using MenuEventHandler = std::function<void(std::string_view item_id)>;

// Registers `handler` for every menu selection of `app` from now on: the menu bar's items, the
// tray menu's items and the context menus' items. Any thread; the handler is kept as long as the
// application.
void add_menu_event_handler(Application& app, MenuEventHandler handler);

// Hands `item_id` to every handler registered for `app`, in the order they were registered.
// Called by the platform's menus on the main thread.
void deliver_menu_event(Application& app, std::string_view item_id);

}  // namespace shell
