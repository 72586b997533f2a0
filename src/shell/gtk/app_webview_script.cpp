#include "shell/gtk/app_webview_script.h"

#include <memory>

#include "shell/main_thread.h"

namespace shell {
namespace {

void finish_evaluation(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluateCallback> done(static_cast<EvaluateCallback*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::string message = error ? error->message : "script evaluation failed";
        g_clear_error(&error);
        (*done)(base::fail(std::move(message)));
        return;
    }
    base::Result<std::string> json = std::string("null");
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        JSCException* exception = jsc_context_get_exception(jsc_value_get_context(value));
        if (text) {
            json = std::string(text);
        } else if (exception) {
            json = base::fail(jsc_exception_get_message(exception));
            jsc_context_clear_exception(jsc_value_get_context(value));
        }
        g_free(text);
    }
    g_object_unref(value);
    (*done)(std::move(json));
}

}  // namespace

void evaluate_on_main(WebKitWebView* view, std::string_view script) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void evaluate_json_on_main(WebKitWebView* view, std::string_view script, EvaluateCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, finish_evaluation, new EvaluateCallback(std::move(done)));
}

}  // namespace shell
