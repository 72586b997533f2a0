#include "shell/gtk/bridge_dispatch.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "base/log.h"
#include "shell/gtk/app_web_context.h"
#include "shell/main_thread.h"
#include "shell/gtk/app_webview.h"
#include "shell/gtk/bridge_event_plugin.h"
#include "shell/gtk/bridge_reply.h"
#include "shell/gtk/bridge_wire.h"

namespace shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The message's UTF-8 text, kept in the engine's buffer: a large call is parsed from it
// without another copy.
class MessageText {
public:
    explicit MessageText(JSCValue* message)
        : bytes_(jsc_value_is_string(message) ? jsc_value_to_string_as_bytes(message) : nullptr) {}
    ~MessageText() {
        if (bytes_) {
            g_bytes_unref(bytes_);
        }
    }
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;

    std::string_view view() const {
        if (!bytes_) {
            return {};
        }
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
        return data ? std::string_view(data, size) : std::string_view();
    }

private:
    GBytes* bytes_;
};

CallOrigin origin_of(const std::string& origin) {
    return origin == kAppOrigin ? CallOrigin::local() : CallOrigin::remote(origin);
}

// The web view a plug-in call came from, found again by its label when an event is sent: the
// plug-in may keep this longer than the view lives.
class WebViewCaller final : public CallerPage {
public:
    WebViewCaller(std::weak_ptr<AppWebContext> context, std::string webview_label)
        : context_(std::move(context)), webview_label_(std::move(webview_label)) {}

    void emit(std::string event, nlohmann::json payload) override {
        run_on_main([context = context_, label = webview_label_, event = std::move(event),
                     payload = std::move(payload)] {
            if (const auto held = context.lock()) {
                held->emit_to_webview_on_main(label, event, payload);
            }
        });
    }

private:
    std::weak_ptr<AppWebContext> context_;
    std::string webview_label_;
};

}  // namespace

void dispatch_call_on_main(AppWebView& view, JSCValue* message, WebKitScriptMessageReply* reply) {
    KESTROVA_ASSERT_MAIN_THREAD();
    auto inbound = parse_inbound_call(MessageText(message).view());
    if (!inbound) {
        // Only a forged message gets here; without a call id there is no one to answer.
        base::log::debug("casement", "{}", inbound.error());
        webkit_script_message_reply_return_error_message(reply, inbound.error().c_str());
        return;
    }
    auto channel = ScriptReply::create_on_main(reply, jsc_value_get_context(message), std::move(inbound->id_json));
    Responder responder(channel);

    const AppWebContext& context = view.context();
    if (auto admitted = context.access().admit(inbound->name, view.window_label(), view.webview_label(),
                                               origin_of(inbound->origin));
        !admitted) {
        responder.error(std::move(admitted.error()));
        return;
    }
    if (PagePlugin* plugin = context.plugin_for_call(inbound->name)) {
        Call call{inbound->name, std::move(inbound->payload), view.window_label(), view.webview_label(),
                  std::move(responder)};
        if (!plugin->handle(call, std::make_shared<WebViewCaller>(view.context().weak_from_this(),
                                                                  view.webview_label()))) {
            call.responder.error(plugin_not_supported_message(call.name));
        }
        return;
    }
    if (inbound->name.starts_with(kPluginPrefix)) {
        handle_plugin_call_on_main(view, inbound->name, inbound->payload, responder);
        return;
    }
    const bool recognised =
        context.commands() && context.commands()(Call{inbound->name, std::move(inbound->payload), view.window_label(),
                                                      view.webview_label(), std::move(responder)});
    if (!recognised) {
        // The handler released the call unanswered; the shell answers through its own handle.
        channel->deliver(Answer{Answer::Kind::error, command_not_found_message(inbound->name)});
    }
}

}  // namespace shell
