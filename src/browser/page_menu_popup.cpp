/*
 * Joins the entry list, the caller's menu builder and the shared pending target into one call.
 */
#include "browser/page_menu_popup.h"

#include <utility>

#include "browser/page_menu_items.h"

namespace browser_menu {

base::Status popup_with(const MenuBuilder& build, PendingMenu& pending, std::string_view browser_id,
                        const PageMenuTarget& target) {
    auto menu = build(page_menu_entries(target));
    if (!menu) {
        return base::fail(std::move(menu.error()));
    }
    pending.replace(Pending{std::string(browser_id), target});
    // Unlike a failed build, a failure here leaves the new target pending.
    return (*menu)->pop_up();
}

}  // namespace browser_menu
