#pragma once
// What the browser views' commands and handlers remember between calls: which views are open
// and what each shows, which are shown, which are picking an element, which were opened
// private, and whether the shared profile was already wiped in this run. The program makes one
// BrowserState and hands it to every user; any thread may read it.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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

// The views open now, each under its label with the address it shows, as the main thread last
// saw them. Written on the main thread as views open, navigate and close; read from any
// thread, so that a task learns whether a view is open, and what it shows, without waiting
// for a main thread that may be busy.
class OpenViews {
public:
    struct View {
        // Tells this view from every other ever opened, one under the same label included.
        std::uint64_t number = 0;
        // Empty before its first page.
        std::string url;

        friend bool operator==(const View&, const View&) = default;
    };

    // A number no view has had yet, for a view about to open.
    std::uint64_t next_number();
    // The view numbered `number` is open under `label`, showing nothing yet.
    void opened(std::string_view label, std::uint64_t number);
    // The view numbered `number` shows `url` now; nothing when it has closed meanwhile.
    void navigated(std::string_view label, std::uint64_t number, std::string_view url);
    void closed(std::string_view label);
    // The view open under `label`; none when there is none.
    std::optional<View> find(std::string_view label) const;

private:
    std::atomic<std::uint64_t> last_number_{0};
    mutable std::mutex mutex_;
    std::map<std::string, View, std::less<>> views_;
};

struct BrowserState {
    OpenViews open;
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
