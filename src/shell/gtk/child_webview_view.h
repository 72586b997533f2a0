#pragma once
// One child web view: the widget, the window it belongs to, and the hooks wired to its signals
// and to the downloads its pages start.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "shell/child_webview.h"
#include "shell/gtk/browser_context.h"
#include "shell/gtk/child_webview_download.h"

namespace shell {

class ChildWebView {
public:
    // Main thread. `own_context` is the context made for this view alone (a private view's), or
    // empty when the view is on a context that outlives it.
    ChildWebView(base::glib::ObjectPtr<WebKitWebView> view, RoutedWebContext own_context, std::string window_label,
                 ChildWebViewHooks hooks);
    // Main thread. Cancels its downloads and destroys the widget (it leaves its window) without
    // calling any hook.
    ~ChildWebView();

    WebKitWebView* widget() const { return view_.get(); }
    const std::string& window_label() const { return window_label_; }
    // The widget was destroyed with its window: the view is no more.
    bool gone() const { return gone_; }

    // Main thread. Whether the page came over https with a certificate free of errors and has
    // reported no insecure content since it was committed.
    bool only_secure_content_on_main() const;

    // Main thread. Follows a download a page of this view started; one of a view that is gone
    // is cancelled.
    void adopt_download_on_main(WebKitDownload* download);

    ChildWebView(const ChildWebView&) = delete;
    ChildWebView& operator=(const ChildWebView&) = delete;

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer);
    static void on_title(GObject*, GParamSpec*, gpointer);
    static void on_uri(GObject*, GParamSpec*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_insecure_content(WebKitWebView*, WebKitInsecureContentEvent, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static void on_own_world_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    void forget_download(const ChildDownload& download);

    // Declared first, so that it goes last: the view's engine context, when it is the view's own.
    RoutedWebContext own_context_;
    base::glib::ObjectPtr<WebKitWebView> view_;
    std::string window_label_;
    ChildWebViewHooks hooks_;
    bool gone_ = false;
    // Insecure content was loaded into the page committed last.
    bool insecure_content_ = false;
    std::vector<base::glib::SignalConnection> signals_;
    // After the hooks, which they refer to, so that they go first.
    std::vector<std::unique_ptr<ChildDownload>> downloads_;
};

}  // namespace shell
