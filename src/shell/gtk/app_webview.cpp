#include "shell/gtk/app_webview.h"

#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_mark.h"
#include "shell/gtk/app_web_context.h"
#include "shell/gtk/app_webview_script.h"
#include "shell/main_thread.h"
#include "shell/page_origin.h"
#include "shell/gtk/bridge_message.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/scheme_handler.h"
#include "shell/identity.h"

namespace glib = base::glib;

namespace shell {
namespace {

// Every script of an application web view runs only in documents of the application's own
// origins: they carry the bridge and the application's private state (the sidecar's launch
// secret), which no other site may see, whatever the top frame comes to show.
WebKitUserScript* new_script(std::string_view source, const char* world,
                             WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
    const std::string text = for_app_origins_only(source);
    const std::vector<std::string> patterns = app_origin_patterns();
    std::vector<const char*> allow_list;
    for (const auto& pattern : patterns) {
        allow_list.push_back(pattern.c_str());
    }
    allow_list.push_back(nullptr);
    return world ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    world, allow_list.data(), nullptr)
                 : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                          allow_list.data(), nullptr);
}

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world,
                WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
    const glib::Owned<WebKitUserScript, webkit_user_script_unref> script(new_script(source, world, frames));
    webkit_user_content_manager_add_script(content, script.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    receive_call_on_main(*static_cast<AppWebView*>(data), message, reply);
    return TRUE;
}

constexpr const char* kFirstPaintKey = "app-webview-first-paint";

}  // namespace

// The first draw after the first load finished: the earliest moment the whole document (styles,
// scripts, images) is loaded and the widget has put its pixels on screen. A draw right after
// commit may still show the blank surface or a document without its stylesheet.
gboolean AppWebView::on_first_paint(GtkWidget*, cairo_t*, gpointer data) {
    auto* self = static_cast<AppWebView*>(data);
    self->first_paint_.disconnect();
    base::log::debug(kShellName, "first paint of web view {} ({:.1f} ms since start)", self->webview_label(),
                     base::log::ms_since_process_start());
    self->painted_ = true;
    for (auto& then : std::exchange(self->after_paint_, {})) {
        self->after_first_paint_on_main(std::move(then));
    }
    return FALSE;
}

void AppWebView::after_first_paint_on_main(std::function<void()> then) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (!painted_) {
        after_paint_.push_back(std::move(then));
        return;
    }
    // Below the drawing's priority: the frame just drawn is sent to the screen first.
    glib::attach_once(glib::SourcePtr(g_idle_source_new()), G_PRIORITY_LOW, std::move(then));
}

void AppWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<AppWebView*>(data);
    if (g_object_get_data(G_OBJECT(view), kFirstPaintKey) == nullptr) {
        static constexpr const char* kEvents[] = {"started", "redirected", "committed", "finished"};
        base::log::debug(kShellName, "first load of web view {} {} ({:.1f} ms since start)", self->webview_label(),
                         kEvents[event], base::log::ms_since_process_start());
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->listeners_on_main().clear();
    } else if (event == WEBKIT_LOAD_FINISHED && g_object_get_data(G_OBJECT(view), kFirstPaintKey) == nullptr) {
        g_object_set_data(G_OBJECT(view), kFirstPaintKey, data);
        self->first_paint_ =
            glib::connect(GTK_WIDGET(view), "draw", &on_first_paint, data, glib::SignalOrder::after_default);
    }
}

std::unique_ptr<AppWebView> AppWebView::create_on_main(AppWebContext& context, AppWebViewOptions options) {
    KESTROVA_ASSERT_MAIN_THREAD();
    return std::unique_ptr<AppWebView>(new AppWebView(context, options));
}

AppWebView::AppWebView(AppWebContext& context, AppWebViewOptions& options)
    : context_(context),
      window_label_(std::move(options.window_label)),
      webview_label_(options.webview_label.empty() ? window_label_ : std::move(options.webview_label)) {
    // One content manager per view: the message signal does not say which view sent a
    // message, and the admission needs the view's labels.
    content_ = glib::ObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content = content_.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
    add_script(content, bridge_world_script(), kBridgeWorld);
    add_script(content, bridge_page_script(), nullptr);
    for (const auto& [source, frames] : context.plugin_scripts()) {
        add_script(content, source, nullptr,
                   frames == ScriptFrames::main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                           : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    }
    for (const auto& script : options.top_frame_scripts) {
        add_script(content, script, nullptr);
    }
    for (const auto& [name, script] : options.named_scripts) {
        set_named_script_on_main(name, script);
    }
    signals_.push_back(glib::connect(content, fmt::format("script-message-with-reply-received::{}", kBridgeHandler).c_str(), &on_message, this));

    view_ = glib::ObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context.web_context_on_main(), "user-content-manager", content, nullptr)));
    signals_.push_back(glib::connect(view_.get(), "load-changed", &on_load_changed, this));
    navigation_ = std::make_unique<AppNavigation>(view_.get(), webview_label_, context.external_opener());
    if (options.response_hook) {
        set_response_hook_on_main(view_.get(), std::move(options.response_hook));
    }
    context_.attach_on_main(this);
}

AppWebView::~AppWebView() {
    require_main_thread_teardown("the web view `" + webview_label_ + "`", context_.application_life());
    context_.detach_on_main(this);
    // A container that destroyed the widget has already dropped its handlers; the connections
    // leave those alone.
    signals_.clear();
    first_paint_.disconnect();
    navigation_.reset();
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), kBridgeHandler,
                                                                           kBridgeWorld);
    named_scripts_.clear();
    set_response_hook_on_main(view_.get(), {});
    // The view's reference goes before the content manager's (members go in reverse order).
}

void AppWebView::set_named_script_on_main(const std::string& name, std::string_view source) {
    KESTROVA_ASSERT_MAIN_THREAD();
    UserScriptPtr script(new_script(source, nullptr));
    WebKitUserScript* added = script.get();
    if (const auto found = named_scripts_.find(name); found != named_scripts_.end()) {
        webkit_user_content_manager_remove_script(content_.get(), found->second.get());
        found->second = std::move(script);
    } else {
        named_scripts_.emplace(name, std::move(script));
    }
    webkit_user_content_manager_add_script(content_.get(), added);
}

void AppWebView::load_on_main(std::string_view target) {
    KESTROVA_ASSERT_MAIN_THREAD();
    std::string uri;
    if (target.find("://") != std::string_view::npos) {
        uri = std::string(target);
    } else {
        uri = std::string(kAppOrigin);
        if (!target.starts_with('/')) {
            uri += '/';
        }
        uri += target;
    }
    navigation_->expect_program_load_on_main(uri);
    webkit_web_view_load_uri(view_.get(), uri.c_str());
}

bool AppWebView::shows_app_origin_on_main() const {
    KESTROVA_ASSERT_MAIN_THREAD();
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri != nullptr && is_app_origin_address(uri);
}

void AppWebView::evaluate_in_app_document_on_main(std::string_view script) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (shows_app_origin_on_main()) {
        // Checked again in the document itself: another one may commit before the script runs.
        evaluate_on_main(view_.get(), for_app_origins_only(script));
    }
}

}  // namespace shell
