#pragma once
// What a browser view reports, turned into the application's "browser://…" events, the page
// menu, picker results and files in the Downloads folder.

#include <memory>
#include <string>

#include "browser/browser_views.h"
#include "shell/child_webview.h"
#include "shell/events.h"

namespace browser {

// The hooks of the view `label`, opened for the page's `id`. The view, and so its hooks, never
// outlive `browser`; the events are held weakly, so a view never keeps the pages alive.
shell::ChildWebViewHooks view_hooks(BrowserViews& browser, const std::shared_ptr<shell::EventEmitter>& events,
                                    std::string label, std::string id);

}  // namespace browser
