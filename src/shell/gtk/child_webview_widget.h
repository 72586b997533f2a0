#pragma once
// GTK-side access to child web views, for code (and tests) that must reach the widget.

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/child_webview.h"

namespace shell::gtk {

// Main thread. The web view labelled `label`, or null. `views` must be the GTK implementation
// (the only one on this platform).
WebKitWebView* child_webview_widget_on_main(const ChildWebViews& views, std::string_view label);

}  // namespace shell::gtk
