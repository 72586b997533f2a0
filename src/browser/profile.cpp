/*
 * Finds or makes a web view on the shared store, wipes that store, and reloads a view from its
 * origin. profile_webview prefers an open browser view and falls back on the helper, which
 * close_helper removes. Views are named by label and no state is kept here: what exists is asked
 * of BrowserViews at each call.
 */
#include "browser/profile.h"

#include <utility>

#include "browser/browser_label.h"
#include "shell/main_thread.h"

namespace browser_profile {

base::Result<std::string> profile_webview(browser::BrowserViews& browser) {
    if (shell::ChildWebViews* views = browser.existing_views_on_main()) {
        for (const std::string& label : views->labels_on_main()) {
            // The helper is left for the test after the loop, so an open browser view wins when
            // both exist. Private views are skipped because they are not on the shared store.
            if (label.starts_with(browser::kLabelPrefix) && label != browser::kHelperLabel &&
                !is_private(browser.state(), label)) {
                return label;
            }
        }
        if (views->exists_on_main(browser::kHelperLabel)) {
            return std::string(browser::kHelperLabel);
        }
    }
    if (!browser.app().window(browser::kMainWindowLabel)) {
        return base::fail("main window not found");
    }
    const std::string label(browser::kHelperLabel);
    if (auto created = browser.create_view_on_main(shell::ChildWebViewOptions{
            .label = label,
            .window_label = std::string(browser::kMainWindowLabel),
            .store = kSharedStore,
            .bounds = {.x = -10, .y = -10, .width = 1, .height = 1},
        });
        !created) {
        return base::fail(std::move(created.error()));
    }
    (void)browser.existing_views_on_main()->hide_on_main(label);
    return label;
}

void close_helper(browser::BrowserViews& browser) {
    if (browser.exists_on_main(browser::kHelperLabel)) {
        (void)browser.close_view_on_main(browser::kHelperLabel);
    }
}

void remove_all(browser::BrowserViews& browser, std::function<void()> done) {
    if (!shell::is_main_thread()) {
        done();
        return;
    }
    // `done` still runs when the views cannot be had, so it marks the end of the attempt, not that
    // data was removed.
    auto views = browser.views_on_main();
    if (!views) {
        done();
        return;
    }
    (*views)->remove_store_data_on_main(kSharedStore, std::move(done));
}

base::Status hard_reload(browser::BrowserViews& browser, std::string_view label) {
    shell::ChildWebViews* views = browser.existing_views_on_main();
    if (views == nullptr) {
        return base::fail("no web view labelled `" + std::string(label) + "`");
    }
    return views->reload_from_origin_on_main(label);
}

}  // namespace browser_profile
