#include "shell/gtk/child_webview_view.h"

#include <utility>

#include "shell/gtk/text_or_empty.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {
namespace {

// A hook may close its own view; a copy keeps the callable alive while it runs.
template <class Hook, class... Args>
void call(const Hook& hook, Args&&... args) {
    if (hook) {
        const Hook copy = hook;
        copy(std::forward<Args>(args)...);
    }
}

// A response the view cannot show becomes a download, as in a browser. The engine itself only
// downloads attachments: a type it cannot show would be dropped without a word. Answers whether
// the decision was taken here.
gboolean download_unshowable(WebKitResponsePolicyDecision* decision) {
    if (webkit_response_policy_decision_is_mime_type_supported(decision) != FALSE) {
        return FALSE;  // shown, or downloaded when it is an attachment
    }
    // "No content" answers leave the page as it is; there is nothing to save either.
    const guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision));
    if (status == 204 || status == 205) {
        return FALSE;
    }
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

// Hands on a page's request for a new window only when the user's own click or key made it: a
// page acting on its own gets none, as browsers block such pop-ups (else one page could ask for
// thousands). The engine's own pop-up blocking stops most of them first; this holds whatever
// the engine's settings let through.
void ask_for_new_window(const ChildWebViewHooks& hooks, WebKitNavigationAction* action) {
    if (webkit_navigation_action_is_user_gesture(action) == FALSE) {
        return;
    }
    call(hooks.new_window, text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))));
}

}  // namespace

ChildWebView::ChildWebView(glib::ObjectPtr<WebKitWebView> view, RoutedWebContext own_context,
                           std::string window_label, ChildWebViewHooks hooks)
    : own_context_(std::move(own_context)),
      view_(std::move(view)),
      window_label_(std::move(window_label)),
      hooks_(std::move(hooks)) {
    KESTROVA_ASSERT_MAIN_THREAD();
    WebKitWebView* widget = view_.get();
    signals_.push_back(glib::connect(widget, "decide-policy", &on_decide_policy, this));
    signals_.push_back(glib::connect(widget, "create", &on_create, this));
    signals_.push_back(glib::connect(widget, "print", &on_print, this));
    signals_.push_back(glib::connect(G_OBJECT(widget), "notify::title", &on_title, this));
    signals_.push_back(glib::connect(G_OBJECT(widget), "notify::uri", &on_uri, this));
    signals_.push_back(glib::connect(widget, "load-changed", &on_load_changed, this));
    signals_.push_back(glib::connect(widget, "insecure-content-detected", &on_insecure_content, this));
    signals_.push_back(glib::connect(GTK_WIDGET(widget), "destroy", &on_destroy, this));
    const std::string message_signal = "script-message-received::" + std::string(kOwnWorldHandler);
    signals_.push_back(glib::connect(webkit_web_view_get_user_content_manager(widget), message_signal.c_str(),
                                     &on_own_world_message, this));
}

ChildWebView::~ChildWebView() {
    KESTROVA_ASSERT_MAIN_THREAD();
    signals_.clear();
    downloads_.clear();
    if (!gone_) {
        gtk_widget_destroy(GTK_WIDGET(view_.get()));
    }
}

void ChildWebView::adopt_download_on_main(WebKitDownload* download) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (gone_) {
        webkit_download_cancel(download);
        return;
    }
    downloads_.push_back(std::make_unique<ChildDownload>(
        download, hooks_, [this](const ChildDownload& ended) { forget_download(ended); }));
}

void ChildWebView::forget_download(const ChildDownload& download) {
    std::erase_if(downloads_, [&](const auto& held) { return held.get() == &download; });
}

gboolean ChildWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    const auto* self = static_cast<ChildWebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Refused here, before the engine prepares a window (and a connection) for it.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const auto held = glib::ObjectPtr<WebKitPolicyDecision>::retain(decision);
        webkit_policy_decision_ignore(held.get());
        ask_for_new_window(self->hooks_, action);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return download_unshowable(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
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

// A script's window.open asks for the window without a policy decision first.
GtkWidget* ChildWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    ask_for_new_window(static_cast<ChildWebView*>(data)->hooks_, action);
    return nullptr;
}

// A page's own window.print() opens nothing: else any page could put the print dialog in front
// of the user whenever it liked, again after each dismissal. The program's print command runs
// its own print operation, which does not come this way.
gboolean ChildWebView::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

void ChildWebView::on_title(GObject* object, GParamSpec*, gpointer data) {
    call(static_cast<ChildWebView*>(data)->hooks_.title_changed,
         text_or_empty(webkit_web_view_get_title(WEBKIT_WEB_VIEW(object))));
}

void ChildWebView::on_uri(GObject* object, GParamSpec*, gpointer data) {
    call(static_cast<ChildWebView*>(data)->hooks_.url_changed,
         text_or_empty(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(object))));
}

bool ChildWebView::only_secure_content_on_main() const {
    KESTROVA_ASSERT_MAIN_THREAD();
    const char* uri = webkit_web_view_get_uri(view_.get());
    if (uri == nullptr || g_ascii_strncasecmp(uri, "https:", 6) != 0 || insecure_content_) {
        return false;
    }
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors = G_TLS_CERTIFICATE_VALIDATE_ALL;
    return webkit_web_view_get_tls_info(view_.get(), &certificate, &errors) != FALSE && errors == 0;
}

void ChildWebView::on_insecure_content(WebKitWebView*, WebKitInsecureContentEvent, gpointer data) {
    static_cast<ChildWebView*>(data)->insecure_content_ = true;
}

void ChildWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new page: what the last one loaded no longer counts.
        static_cast<ChildWebView*>(data)->insecure_content_ = false;
    }
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    call(static_cast<ChildWebView*>(data)->hooks_.load_changed,
         event == WEBKIT_LOAD_STARTED ? LoadPhase::started : LoadPhase::finished,
         text_or_empty(webkit_web_view_get_uri(view)));
}

// Only text is a message; anything else a script of the world posts is not one.
void ChildWebView::on_own_world_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        return;
    }
    const glib::OwnedText text(jsc_value_to_string(value));
    call(static_cast<ChildWebView*>(data)->hooks_.own_world_message, std::string(text.get() != nullptr ? text.get() : ""));
}

void ChildWebView::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<ChildWebView*>(data);
    self->gone_ = true;
    self->downloads_.clear();
}

}  // namespace shell
