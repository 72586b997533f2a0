#pragma once
// The native menu a right-click in a browser view opens. The page helper script sends what
// was under the pointer; the menu itself is built elsewhere and plugged in here.

#include <memory>
#include <string_view>

namespace browser {

class PageMenu {
public:
    virtual ~PageMenu() = default;
    // Main thread. `payload` is the page's JSON text, untrusted.
    virtual void show(std::string_view id, std::string_view payload) = 0;
};

// A menu that shows nothing, for a program without a page menu.
std::shared_ptr<PageMenu> no_page_menu();

}  // namespace browser
