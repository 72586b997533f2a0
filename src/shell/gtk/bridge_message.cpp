#include "shell/gtk/bridge_message.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "shell/gtk/app_web_context.h"
#include "shell/gtk/app_webview.h"
#include "shell/gtk/bridge_reply.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {
namespace {

// A string of the message's pair as UTF-8 text, kept in the engine's buffer: a large call is
// parsed from it without another copy. Empty where the message is not a pair of strings.
class MessageText {
public:
    MessageText(JSCValue* message, unsigned index) {
        if (!jsc_value_is_array(message)) {
            return;
        }
        const auto item = glib::ObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, index));
        if (jsc_value_is_string(item.get())) {
            bytes_.reset(jsc_value_to_string_as_bytes(item.get()));
        }
    }
    bool is_text() const { return bytes_ != nullptr; }

    std::string_view view() const {
        if (!bytes_) {
            return {};
        }
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_.get(), &size));
        return data ? std::string_view(data, size) : std::string_view();
    }

private:
    glib::BytesPtr bytes_;
};

// The web view a plug-in call came from, found again by its label when an event is sent: the
// plug-in may keep this longer than the view lives.
class WebViewCaller final : public CallerPage {
public:
    WebViewCaller(std::weak_ptr<AppWebContext> context, std::string webview_label)
        : context_(std::move(context)), webview_label_(std::move(webview_label)) {}

    void emit(std::string event, nlohmann::ordered_json payload) override {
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

void receive_call_on_main(AppWebView& view, JSCValue* message, WebKitScriptMessageReply* reply) {
    KESTROVA_ASSERT_MAIN_THREAD();
    const CallSource source{
        .window_label = view.window_label(),
        .webview_label = view.webview_label(),
        .listeners = &view.listeners_on_main(),
        .caller = [&view] {
            return std::make_shared<WebViewCaller>(view.context().weak_from_this(), view.webview_label());
        },
    };
    const MessageText origin(message, 0);
    if (!origin.is_text()) {
        webkit_script_message_reply_return_error_message(reply, "bridge message without an origin");
        return;
    }
    // Large string arguments, after the pair.
    std::vector<MessageText> part_texts;
    const auto length = glib::ObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "length"));
    const auto count = static_cast<unsigned>(std::max(jsc_value_to_int32(length.get()), 2));
    part_texts.reserve(count - 2);
    std::vector<std::string_view> parts;
    for (unsigned index = 2; index < count; ++index) {
        const auto& text = part_texts.emplace_back(message, index);
        if (!text.is_text()) {
            webkit_script_message_reply_return_error_message(reply, "bridge message parts do not match");
            return;
        }
        parts.push_back(text.view());
    }
    JSCContext* js = jsc_value_get_context(message);
    const auto routed = view.context().router().route_on_main(
        origin.view(), MessageText(message, 1).view(), source,
        [reply, js](std::string id_json) { return ScriptReply::create_on_main(reply, js, std::move(id_json)); },
        parts);
    if (!routed) {
        webkit_script_message_reply_return_error_message(reply, routed.error().c_str());
    }
}

}  // namespace shell
