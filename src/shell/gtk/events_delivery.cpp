#include "shell/gtk/events_delivery.h"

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

}  // namespace

void deliver_event_on_main(WebKitWebView* view, std::string_view event, const std::string& payload_json,
                           const std::shared_ptr<void>& hold) {
    KESTROVA_ASSERT_MAIN_THREAD();
    static constexpr const char* kBody = "window.__CASEMENT__ && window.__CASEMENT__.__dispatch(event, payload)";
    const std::string name(event);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    // GVariant strings must be valid UTF-8: the payload text is (invalid bytes were replaced
    // when it was encoded); an event name that is not is dropped rather than mangled.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        g_variant_builder_clear(&arguments);
        return;
    }
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // GIO runs the callback exactly once, also when the page goes first.
    webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, hold ? &call_finished : nullptr,
                                                   hold ? new std::shared_ptr<void>(hold) : nullptr);
}

}  // namespace shell
