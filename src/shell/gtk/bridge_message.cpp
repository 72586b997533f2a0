#include "shell/gtk/bridge_message.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

std::string_view view_of(GBytes* bytes) {
    if (!bytes) {
        return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return data ? std::string_view(data, size) : std::string_view();
}

// A string of the message's list as UTF-8 text, kept in the engine's buffer: a large call is
// parsed from it without another copy. Empty where the message is not a list of strings.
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

    std::string_view view() const { return view_of(bytes_.get()); }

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
    JSCContext* js = jsc_value_get_context(message);
    const auto route = [&](std::string_view origin, std::string_view detail, std::span<const std::string_view> parts) {
        const auto routed = view.context().router().route_on_main(
            origin, detail, source,
            [reply, js](std::string id_json) { return ScriptReply::create_on_main(reply, js, std::move(id_json)); },
            parts);
        if (!routed) {
            webkit_script_message_reply_return_error_message(reply, routed.error().c_str());
        }
    };
    // A small call is one string, the origin on its first line (a serialized origin holds no
    // line break): read with one engine call, where the list takes five.
    if (jsc_value_is_string(message)) {
        const glib::BytesPtr bytes(jsc_value_to_string_as_bytes(message));
        const std::string_view text = view_of(bytes.get());
        const auto line_end = text.find('\n');
        if (line_end == std::string_view::npos) {
            webkit_script_message_reply_return_error_message(reply, "bridge message without an origin");
            return;
        }
        route(text.substr(0, line_end), text.substr(line_end + 1), {});
        return;
    }
    const MessageText origin(message, 0);
    if (!origin.is_text()) {
        webkit_script_message_reply_return_error_message(reply, "bridge message without an origin");
        return;
    }
    // Large string arguments, after the origin and the call.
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
    route(origin.view(), MessageText(message, 1).view(), parts);
}

}  // namespace shell
