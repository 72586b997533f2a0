// The page's own reset, apart from the rest of the interface cache: it is the one part that asks
// the running application for its window, so a program that links the cache without a window
// shell (the live tests) does not link it.
#include <string>
#include <string_view>

#include "base/log.h"
#include "live/ui_cache.h"
#include "shell/application.h"

namespace ui_cache {

base::Status reset_ui_cache(const shell::Application& app, shell::AppPages* pages) {
    constexpr std::string_view kMainWindowLabel = "main";
    if (!pages || !app.window(kMainWindowLabel)) {
        return base::fail("main window not found");
    }
    base::log::info(kLogTarget, "webview requested a cache reset and reload");
    clear_and_reload(*pages, std::string(kMainWindowLabel));
    return {};
}

}  // namespace ui_cache
