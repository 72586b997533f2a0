/*
 * Decodes the page's text in three stages, each of which can end it with its own error: the strict
 * parse, the check for repeated keys, and the typed reading of the fields. The lenient reader
 * rests on the strict one.
 */
#include "browser/page_menu_target.h"

#include <utility>

#include "base/json_decode.h"
#include "base/json_reader.h"

namespace browser_menu {

base::Result<PageMenuTarget> read_page_menu_target(std::string_view text) {
    auto node = base::json::parse_strict(text);
    if (!node) {
        return base::fail(std::move(node.error()));
    }
    // Any key given twice, not only the ones read here: the page's description is one flat object.
    if (auto unique = base::json::refuse_repeated_keys(*node); !unique) {
        return base::fail(std::move(unique.error()));
    }
    return base::json::decode_record(*node, "struct PageMenuTarget", [](base::json::RecordReader& r) {
        PageMenuTarget target;
        target.link = r.optional_or<std::string>("link", "");
        target.image = r.optional_or<std::string>("image", "");
        target.selection = r.optional_or<std::string>("selection", "");
        // Read without a default, so a missing flag stays apart from false, which would disable
        // its menu entry.
        target.can_go_back = r.optional<bool>("canGoBack");
        target.can_go_forward = r.optional<bool>("canGoForward");
        return target;
    });
}

PageMenuTarget page_menu_target_or_empty(std::string_view text) {
    // One bad field costs the whole target: a good link beside a "canGoBack" of "yes" is dropped
    // too.
    return read_page_menu_target(text).value_or(PageMenuTarget{});
}

}  // namespace browser_menu
