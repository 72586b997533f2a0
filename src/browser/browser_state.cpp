/*
 * Keeps the views' shared memory consistent across threads. Label lists and the map of open views
 * guard their contents with their own mutexes, while the view counter and the wipe flag are
 * atomics. The free functions are thin steps over these, and their boolean results tell a caller
 * whether it was the one that made the change.
 */
#include "browser/browser_state.h"

#include <algorithm>

namespace browser {

// Search and insertion share one lock, so of two threads adding the same label just one gets true.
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

// The increment yields the new value, so numbering starts at 1 and a default View's 0 is never
// handed out.
std::uint64_t OpenViews::next_number() { return ++last_number_; }

// Replaces any entry left under the label, address included.
void OpenViews::opened(std::string_view label, std::uint64_t number) {
    std::lock_guard lock(mutex_);
    views_.insert_or_assign(std::string(label), View{.number = number, .url = {}});
}

void OpenViews::navigated(std::string_view label, std::uint64_t number, std::string_view url) {
    std::lock_guard lock(mutex_);
    // If view 4 closes and view 5 opens under the same label, a late report from view 4 fails the
    // number test and cannot overwrite the address of view 5.
    if (const auto found = views_.find(label); found != views_.end() && found->second.number == number) {
        found->second.url = url;
    }
}

// Takes no number, so it removes whichever view holds the label now; report a close before the
// label's next open.
void OpenViews::closed(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (const auto found = views_.find(label); found != views_.end()) {
        views_.erase(found);
    }
}

// Returns a copy, since a reference into the map would be unprotected once the lock is released.
std::optional<OpenViews::View> OpenViews::find(std::string_view label) const {
    std::lock_guard lock(mutex_);
    if (const auto found = views_.find(label); found != views_.end()) {
        return found->second;
    }
    return std::nullopt;
}

void set_picking(BrowserState& state, std::string_view label, bool active) {
    if (active) {
        state.picking.add(label);
    } else {
        state.picking.remove(label);
    }
}

bool take_picking(BrowserState& state, std::string_view label) { return state.picking.remove(label); }

// The exchange returns the old value: the first call sees false and answers true, later ones see
// true and answer false.
bool claim_session_wipe(BrowserState& state) { return !state.session_cleared.exchange(true); }

}  // namespace browser

namespace browser_profile {

bool is_private(const browser::BrowserState& state, std::string_view label) {
    return state.private_labels.contains(label);
}

// Marking false matters when a label is reused: without the removal, an ordinary view would
// inherit the private mark of an earlier one.
void mark_private(browser::BrowserState& state, std::string_view label, bool private_view) {
    if (private_view) {
        state.private_labels.add(label);
    } else {
        state.private_labels.remove(label);
    }
}

}  // namespace browser_profile
