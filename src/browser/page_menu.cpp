/*
 * Supplies a page menu that ignores every request, so its holder has a real object to call.
 */
#include "browser/page_menu.h"

namespace browser {
namespace {

class NoPageMenu final : public PageMenu {
public:
    void show(std::string_view, std::string_view) override {}
};

}  // namespace

std::shared_ptr<PageMenu> no_page_menu() { return std::make_shared<NoPageMenu>(); }

}  // namespace browser
