#pragma once
// What the browser views' commands and handlers remember between calls: which views are shown,
// which are picking an element, which were opened private, and whether the shared profile was
// already wiped in this run. The program makes one BrowserState and hands it to every user.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

// A set of view labels, each at most once, safe to use from any thread. Each call takes the
// list's own lock for its lookup or change only.
class LabelList {
public:
    // Adds the label unless it is already there; whether the list changed.
    bool add(std::string_view label);
    // Removes the label if present; whether the list changed.
    bool remove(std::string_view label);
    bool contains(std::string_view label) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> labels_;
};

struct BrowserState {
    LabelList shown;
    LabelList picking;
    LabelList private_labels;
    // Set by the first open of a non-private view that does not keep its data; never reset.
    std::atomic<bool> session_cleared{false};
};

// Ends the view's element-picker mode, then starts it again when `active` is true.
void set_picking(BrowserState& state, std::string_view label, bool active);

// Ends the view's element-picker mode; whether it was picking.
bool take_picking(BrowserState& state, std::string_view label);

// True for exactly one caller per run: the one that must wipe the shared profile.
bool claim_session_wipe(BrowserState& state);

}  // namespace browser

namespace browser_profile {

// Whether the view with this label was opened private.
bool is_private(const browser::BrowserState& state, std::string_view label);

// Records whether the view with this label is private (false also for a label never marked).
void mark_private(browser::BrowserState& state, std::string_view label, bool private_view);

}  // namespace browser_profile
