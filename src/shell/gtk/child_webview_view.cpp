#include "shell/gtk/child_webview_view.h"

#include "shell/main_thread.h"

namespace shell {
namespace {

std::string text_or_empty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A hook may close its own view; a copy keeps the callable alive while it runs.
template <class Hook, class... Args>
void call(const Hook& hook, Args&&... args) {
    if (hook) {
        const Hook copy = hook;
        copy(std::forward<Args>(args)...);
    }
}

}  // namespace

ChildWebView::ChildWebView(glib::ObjectPtr<WebKitWebView> view, std::string window_label, ChildWebViewHooks hooks)
    : view_(std::move(view)), window_label_(std::move(window_label)), hooks_(std::move(hooks)) {
    KESTROVA_ASSERT_MAIN_THREAD();
    WebKitWebView* widget = view_.get();
    signals_.push_back(glib::connect(widget, "decide-policy", &on_decide_policy, this));
    signals_.push_back(glib::connect(G_OBJECT(widget), "notify::title", &on_title, this));
    signals_.push_back(glib::connect(G_OBJECT(widget), "notify::uri", &on_uri, this));
    signals_.push_back(glib::connect(widget, "load-changed", &on_load_changed, this));
    signals_.push_back(glib::connect(GTK_WIDGET(widget), "destroy", &on_destroy, this));
}

ChildWebView::~ChildWebView() {
    KESTROVA_ASSERT_MAIN_THREAD();
    signals_.clear();
    if (!gone_) {
        gtk_widget_destroy(GTK_WIDGET(view_.get()));
    }
}

gboolean ChildWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    const auto* self = static_cast<ChildWebView*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->hooks_.navigation) {
        return FALSE;  // the engine's own handling
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string url = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // Held across the hook: the hook may close the view, which drops the engine's reference.
    const auto held = glib::ObjectPtr<WebKitPolicyDecision>::retain(decision);
    const auto hook = self->hooks_.navigation;
    if (hook(url) == NavigationVerdict::deny) {
        webkit_policy_decision_ignore(held.get());
        return TRUE;
    }
    return FALSE;
}

void ChildWebView::on_title(GObject* object, GParamSpec*, gpointer data) {
    call(static_cast<ChildWebView*>(data)->hooks_.title_changed,
         text_or_empty(webkit_web_view_get_title(WEBKIT_WEB_VIEW(object))));
}

void ChildWebView::on_uri(GObject* object, GParamSpec*, gpointer data) {
    call(static_cast<ChildWebView*>(data)->hooks_.url_changed,
         text_or_empty(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(object))));
}

void ChildWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    call(static_cast<ChildWebView*>(data)->hooks_.load_changed,
         event == WEBKIT_LOAD_STARTED ? LoadPhase::started : LoadPhase::finished,
         text_or_empty(webkit_web_view_get_uri(view)));
}

void ChildWebView::on_destroy(GtkWidget*, gpointer data) { static_cast<ChildWebView*>(data)->gone_ = true; }

}  // namespace shell
