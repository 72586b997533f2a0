#include "browser/browser_state.h"

#include <algorithm>

namespace browser {

bool LabelList::add(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(labels_, label) != labels_.end()) {
        return false;
    }
    labels_.emplace_back(label);
    return true;
}

bool LabelList::remove(std::string_view label) {
    std::lock_guard lock(mutex_);
    return std::erase(labels_, label) > 0;
}

bool LabelList::contains(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return std::ranges::find(labels_, label) != labels_.end();
}

void set_picking(BrowserState& state, std::string_view label, bool active) {
    if (active) {
        state.picking.add(label);
    } else {
        state.picking.remove(label);
    }
}

bool take_picking(BrowserState& state, std::string_view label) { return state.picking.remove(label); }

bool claim_session_wipe(BrowserState& state) { return !state.session_cleared.exchange(true); }

}  // namespace browser

namespace browser_profile {

bool is_private(const browser::BrowserState& state, std::string_view label) {
    return state.private_labels.contains(label);
}

void mark_private(browser::BrowserState& state, std::string_view label, bool private_view) {
    if (private_view) {
        state.private_labels.add(label);
    } else {
        state.private_labels.remove(label);
    }
}

}  // namespace browser_profile
