/*
 * Keeps a set of listener ids per event name, so adding an id twice counts once and a single
 * remove undoes it.
 */
#include "shell/page_listeners.h"

namespace shell {

bool PageListeners::listens_to(std::string_view event) const {
    const auto found = listeners_.find(event);
    return found != listeners_.end() && !found->second.empty();
}

void PageListeners::add(const std::string& event, std::uint32_t id) { listeners_[event].insert(id); }

void PageListeners::remove(const std::string& event, std::uint32_t id) {
    if (const auto found = listeners_.find(event); found != listeners_.end()) {
        found->second.erase(id);
        // Dropping the emptied set keeps the map to events that still have a listener.
        if (found->second.empty()) {
            listeners_.erase(found);
        }
    }
}

}  // namespace shell
