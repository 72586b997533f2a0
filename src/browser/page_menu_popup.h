#pragma once
// The steps of popping up the page menu once its window is there: its items are built, then its
// target is remembered, then it is shown. The native menu comes from a builder, so the order
// holds whoever builds it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "browser/page_menu_target.h"
#include "shell/context_menu.h"
#include "shell/menu_bar.h"

namespace browser_menu {

// The target of the menu popped up last, with the browser id of its view (the id the user
// interface gave it, not its label).
struct Pending {
    std::string browser_id;
    PageMenuTarget target;

    friend bool operator==(const Pending&, const Pending&) = default;
};

// The pending target: empty at start, replaced by every popup, never cleared.
class PendingMenu {
public:
    void replace(Pending pending) {
        std::lock_guard lock(mutex_);
        value_ = std::move(pending);
    }
    std::optional<Pending> copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Pending> value_;
};

// Makes the native menu of `entries`, built and not yet shown.
using MenuBuilder = std::function<base::Result<std::unique_ptr<shell::ContextMenu>>(const shell::MenuList& entries)>;

// Builds the menu for `target` with `build`, then remembers the target in `pending`, then pops
// the menu up. A menu that cannot be built leaves `pending` as it was: a later selection still
// acts on the menu shown before.
base::Status popup_with(const MenuBuilder& build, PendingMenu& pending, std::string_view browser_id,
                        const PageMenuTarget& target);

}  // namespace browser_menu
