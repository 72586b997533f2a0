#pragma once
// One child web view: the widget, the window it belongs to, and the hooks wired to its signals.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/child_webview.h"
#include "shell/gtk/glib_ptr.h"

namespace shell {

class ChildWebView {
public:
    // Main thread.
    ChildWebView(glib::ObjectPtr<WebKitWebView> view, std::string window_label, ChildWebViewHooks hooks);
    // Main thread. Destroys the widget (it leaves its window) without calling any hook.
    ~ChildWebView();

    WebKitWebView* widget() const { return view_.get(); }
    const std::string& window_label() const { return window_label_; }
    // The widget was destroyed with its window: the view is no more.
    bool gone() const { return gone_; }

    ChildWebView(const ChildWebView&) = delete;
    ChildWebView& operator=(const ChildWebView&) = delete;

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void on_title(GObject*, GParamSpec*, gpointer);
    static void on_uri(GObject*, GParamSpec*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_destroy(GtkWidget*, gpointer);

    glib::ObjectPtr<WebKitWebView> view_;
    std::string window_label_;
    ChildWebViewHooks hooks_;
    bool gone_ = false;
    std::vector<glib::SignalConnection> signals_;
};

}  // namespace shell
