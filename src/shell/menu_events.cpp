#include "shell/menu_events.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/application.h"

namespace shell {
namespace {

// Kept among the application's records, so that it goes with the application.
constexpr std::string_view kMenuEventHandlersKey = "menuEventHandlers";

struct MenuEventHandlers {
    std::mutex mutex;
    std::vector<std::shared_ptr<const MenuEventHandler>> handlers;
};

std::shared_ptr<MenuEventHandlers> handlers_of(Application& app) {
    auto found = app.state().get<MenuEventHandlers>(kMenuEventHandlersKey, "menu events");
    return found ? *found : nullptr;
}

}  // namespace

void add_menu_event_handler(Application& app, MenuEventHandler handler) {
    // The first registration wins, so a list made by a racing caller is the one both use.
    if (!app.state().contains(kMenuEventHandlersKey)) {
        app.state().manage(kMenuEventHandlersKey, std::make_shared<MenuEventHandlers>());
    }
    const auto registered = handlers_of(app);
    std::lock_guard lock(registered->mutex);
    registered->handlers.push_back(std::make_shared<const MenuEventHandler>(std::move(handler)));
}

void deliver_menu_event(Application& app, std::string_view item_id) {
    const auto registered = handlers_of(app);
    if (!registered) {
        return;
    }
    // A handler may register another; it is called from the next selection on.
    std::vector<std::shared_ptr<const MenuEventHandler>> handlers;
    {
        std::lock_guard lock(registered->mutex);
        handlers = registered->handlers;
    }
    for (const auto& handler : handlers) {
        if (*handler) {
            (*handler)(item_id);
        }
    }
}

}  // namespace shell
