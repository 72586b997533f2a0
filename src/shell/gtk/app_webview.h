#pragma once
// A web view for the application's own pages: in the application's WebKit context, with the
// command bridge in its top frame, labelled with its window's label for admission and events.
// Its scripts run only in documents of the application's origins, and its top frame shows
// only the application's pages (or what the program itself loads into it).

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "shell/gtk/app_webview_navigation.h"
#include "shell/page_listeners.h"
#include "shell/scheme_hook.h"

namespace shell {

class AppWebContext;

struct AppWebViewOptions {
    std::string window_label{};
    std::string webview_label{};  // empty: the window's label
    ResponseHook response_hook{};  // sees every response of the scheme to this view
    // Run in every top-level document of an application origin at its start, before the
    // page's own scripts.
    std::vector<std::string> top_frame_scripts{};
    std::map<std::string, std::string, std::less<>> named_scripts{};
};

class AppWebView {
public:
    // Main thread. `context` must outlive the view.
    static std::unique_ptr<AppWebView> create_on_main(AppWebContext& context, AppWebViewOptions options);
    ~AppWebView();  // main thread

    // The widget, owned by this object; a container may hold its own reference.
    WebKitWebView* widget() const { return view_.get(); }
    const std::string& window_label() const { return window_label_; }
    const std::string& webview_label() const { return webview_label_; }
    AppWebContext& context() const { return context_; }

    // Main thread. "index.html" or "/index.html" load casement://localhost/index.html; a text
    // with a scheme ("https://…") is loaded as it stands, even from another origin: the program
    // asked for it. Its scripts still do not run there.
    void load_on_main(std::string_view target);

    // Main thread. Runs `then` soon after the view first paints a loaded page (at once, from the
    // loop, when it already has), once that frame has reached the screen.
    void after_first_paint_on_main(std::function<void()> then);
    bool painted_on_main() const { return painted_; }

    // Main thread. Replaces the document-start script kept under `name` (adds it the first time).
    void set_named_script_on_main(const std::string& name, std::string_view source);

    // Main thread. Whether the top frame's current document is of an application origin, from
    // the address the engine reports for it.
    bool shows_app_origin_on_main() const;
    // Main thread. Runs `script` in the current document when it is of an application origin;
    // nothing otherwise. The result is ignored.
    void evaluate_in_app_document_on_main(std::string_view script);

    // Main thread. Which events the current page listens to; a new page starts with none.
    PageListeners& listeners_on_main() { return listeners_; }
    const PageListeners& listeners_on_main() const { return listeners_; }

    AppWebView(const AppWebView&) = delete;
    AppWebView& operator=(const AppWebView&) = delete;

private:
    using UserScriptPtr = base::glib::Owned<WebKitUserScript, webkit_user_script_unref>;

    AppWebView(AppWebContext& context, AppWebViewOptions& options);

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean on_first_paint(GtkWidget* widget, cairo_t*, gpointer data);

    AppWebContext& context_;
    std::string window_label_;
    std::string webview_label_;
    base::glib::ObjectPtr<WebKitUserContentManager> content_;
    base::glib::ObjectPtr<WebKitWebView> view_;
    std::unique_ptr<AppNavigation> navigation_;
    PageListeners listeners_;
    std::map<std::string, UserScriptPtr, std::less<>> named_scripts_;
    std::vector<base::glib::SignalConnection> signals_;
    base::glib::SignalConnection first_paint_;
    bool painted_ = false;
    std::vector<std::function<void()>> after_paint_;
};

}  // namespace shell
