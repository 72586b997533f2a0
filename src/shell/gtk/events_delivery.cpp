#include "shell/gtk/events_delivery.h"

#include <string>

#include <fmt/format.h>

#include "base/glib/glib_ptr.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {

namespace {

void call_finished(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<void>> hold(static_cast<std::shared_ptr<void>*>(data));
    // Only that the page has run the call matters, not its value or failure.
    glib::Error error;
    (void)glib::ObjectPtr<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
}

void release_text(gpointer text) { delete static_cast<std::shared_ptr<const EventText>*>(text); }

// A GVariant string over `value`, which `text` keeps alive: no copy, and no second check of
// text that is well-formed UTF-8 without NUL by construction.
GVariant* string_over(const std::string& value, const std::shared_ptr<const EventText>& text) {
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, value.c_str(), value.size() + 1, TRUE, &release_text,
                                   new std::shared_ptr<const EventText>(text));
}

}  // namespace

void deliver_event_on_main(WebKitWebView* view, std::string_view event, const std::shared_ptr<const EventText>& text,
                           const std::shared_ptr<void>& hold) {
    KESTROVA_ASSERT_MAIN_THREAD();
    const std::string name(event);
    // GVariant strings must be valid UTF-8: the payload's texts are (invalid bytes were replaced
    // when it was encoded); an event name that is not is dropped rather than mangled.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", string_over(text->json, text));
    // The engine takes plain values only as arguments: each part is one, and their keys one
    // JSON text.
    std::string body = "window.__CASEMENT__ && window.__CASEMENT__.__dispatch(event, payload";
    if (!text->parts.empty()) {
        g_variant_builder_add(&arguments, "{sv}", "partKeys", string_over(text->part_keys, text));
        body += ", partKeys, [";
        for (std::size_t i = 0; i < text->parts.size(); ++i) {
            const std::string part = fmt::format("part{}", i);
            g_variant_builder_add(&arguments, "{sv}", part.c_str(), string_over(text->parts[i], text));
            body += (i == 0 ? "" : ", ") + part;
        }
        body += "]";
    }
    body += ")";
    // GIO runs the callback exactly once, also when the page goes first.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   hold ? &call_finished : nullptr,
                                                   hold ? new std::shared_ptr<void>(hold) : nullptr);
}

}  // namespace shell
