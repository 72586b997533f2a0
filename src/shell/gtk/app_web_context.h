#pragma once
// The WebKit context of the application's own pages: the "casement" scheme that serves them,
// the access control and command handler behind their bridge, and event delivery to them.
// Browser views that show other sites use contexts of their own.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "base/result.h"
#include "shell/access_control.h"
#include "shell/asset_resolver.h"
#include "shell/bridge.h"
#include "shell/bridge_router.h"
#include "shell/command_table.h"
#include "shell/event_plugin_rows.h"
#include "shell/event_text.h"
#include "shell/events.h"
#include "shell/external_opener.h"
#include "shell/plugin.h"

namespace shell {

class AppPages;
class AppWebView;

struct AppWebContextOptions {
    std::shared_ptr<const AssetResolver> resolver;
    std::shared_ptr<const AccessControl> access;
    std::shared_ptr<const commands::CommandTable> commands{};  // the program's own; none: every one is not found
    // Handed to the command rows with its managed records; none where a test runs the pages alone.
    Application* app = nullptr;
    // Where the pages' storage lives; absent keeps it in memory for the context's life.
    std::optional<std::filesystem::path> data_directory;
    // Plug-ins of the application's pages: their scripts go into every application web view,
    // and the admitted "plugin:<name>|…" calls go to them. Initialised when the context is made.
    std::vector<std::shared_ptr<PagePlugin>> plugins{};
    // Opens on the desktop the web and mail addresses the user leaves the pages for; empty:
    // such addresses are only refused.
    ExternalOpener open_external;
};

class AppWebContext final : public EventEmitter,
                            public PageEventDelivery,
                            public std::enable_shared_from_this<AppWebContext> {
public:
    // Main thread; the thread calling it becomes the one all web views are driven from.
    // Initialises the plug-ins first; one that fails fails the context with
    // "failed to initialize plugin {name}: {error}".
    static base::Result<std::shared_ptr<AppWebContext>> create_on_main(AppWebContextOptions options);
    ~AppWebContext() override;  // main thread, after its web views are gone

    WebKitWebContext* web_context_on_main() const { return context_.get(); }
    const AccessControl& access() const { return router_.access(); }
    const BridgeRouter& router() const { return router_; }
    // Main thread. The pages the command rows reach, and the events they emit.
    void serve_pages_on_main(std::weak_ptr<AppPages> pages, std::shared_ptr<EventEmitter> events);
    const ExternalOpener& external_opener() const { return open_external_; }

    // The plug-in whose calls are named "plugin:<its name>|…" like `call_name`; null for none.
    PagePlugin* plugin_for_call(std::string_view call_name) const { return router_.plugin_for_call(call_name); }
    // Every plug-in's page script, with the frames it is meant for, in the plug-ins' order.
    std::vector<std::pair<std::string, ScriptFrames>> plugin_scripts() const;

    // Any thread: delivered at once on the main thread, else queued to it; dropped if the
    // context is gone by then. emit_to fails when no view of that window is attached.
    void emit(std::string event, nlohmann::ordered_json payload) override;
    // `taken` runs on the main thread once every listening page has run the event's call.
    void emit_then(std::string event, nlohmann::ordered_json payload, std::function<void()> taken) override;
    base::Status emit_to(std::string window_label, std::string event, nlohmann::ordered_json payload) override;

    // Main thread. The payload crosses as JSON text, never as script source.
    void emit_on_main(std::string_view event, const nlohmann::ordered_json& payload) override;
    void emit_to_on_main(std::string_view window_label, std::string_view event,
                         const nlohmann::ordered_json& payload) override;
    // Main thread. To the listening page of the one web view labelled `webview_label`.
    void emit_to_webview_on_main(std::string_view webview_label, std::string_view event,
                                 const nlohmann::ordered_json& payload);

    // Main thread; AppWebView registers itself for its lifetime.
    void attach_on_main(AppWebView* view);
    void detach_on_main(AppWebView* view);
    const std::vector<AppWebView*>& views_on_main() const { return views_; }

    // The application alive when the context was made (see current_application_life): its
    // web views must go before that application does.
    std::uint64_t application_life() const { return application_life_; }

    AppWebContext(const AppWebContext&) = delete;
    AppWebContext& operator=(const AppWebContext&) = delete;

private:
    AppWebContext(base::glib::ObjectPtr<WebKitWebContext> context, AppWebContextOptions options);
    // Whether `view` (of the window `window_label`, when given) listens to `event`, and whether any
    // attached view does.
    static bool listens_on_main(const AppWebView& view, const std::string* window_label, std::string_view event);
    bool listened_on_main(const std::string* window_label, std::string_view event) const;
    // `hold` is kept until every page it reaches has run the event's call.
    void deliver_on_main(const std::string* window_label, std::string_view event,
                         const std::shared_ptr<const EventText>& text, const std::shared_ptr<void>& hold = {});

    base::glib::ObjectPtr<WebKitWebContext> context_;
    BridgeRouter router_;
    ExternalOpener open_external_;
    std::vector<AppWebView*> views_;
    std::uint64_t application_life_;
    // The window labels of the attached views, for emitters on other threads.
    mutable std::mutex labels_mutex_;
    std::vector<std::string> window_labels_;
};

}  // namespace shell
