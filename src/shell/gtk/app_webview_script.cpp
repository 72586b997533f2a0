/*
 * Hands scripts to WebKit's asynchronous evaluation and turns the completion value into JSON text
 * for a C++ callback. The JSON variant is a thin layer over the value variant, whose
 * heap-allocated callback travels through WebKit as user data to finish_evaluation, which calls it
 * once and frees it. A script that throws and a value whose conversion throws both arrive as a
 * failed result, while a value without a JSON form is a success holding none.
 */
#include "shell/gtk/app_webview_script.h"

#include <memory>

#include "base/glib/glib_ptr.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {
namespace {

// The value's JSON text; none when it has none, or the engine's message when making it threw.
base::Result<std::optional<std::string>> json_of(JSCValue* value) {
    if (jsc_value_is_undefined(value) || jsc_value_object_is_instance_of(value, "Date")) {
        return std::optional<std::string>();
    }
    const glib::OwnedText text(jsc_value_to_json(value, 0));
    JSCContext* context = jsc_value_get_context(value);
    base::Result<std::optional<std::string>> json = std::optional<std::string>();
    // A function or a symbol gives no text and raises nothing, so the result stays none; a cyclic
    // object gives no text either but leaves an exception behind.
    if (text) {
        json = std::optional<std::string>(text.get());
    } else if (JSCException* exception = jsc_context_get_exception(context)) {
        json = base::fail(jsc_exception_get_message(exception));
        // Left pending, the exception would be reported again for a later value of this context
        // that merely has no JSON form.
        jsc_context_clear_exception(context);
    }
    return json;
}

void finish_evaluation(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluateValueCallback> done(static_cast<EvaluateValueCallback*>(data));
    glib::Error error;
    const auto value = glib::ObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (!value) {
        std::string message = error.message("script evaluation failed");
        error.clear();
        (*done)(base::fail(std::move(message)));
        return;
    }
    auto json = json_of(value.get());
    (*done)(std::move(json));
}

}  // namespace

void evaluate_on_main(WebKitWebView* view, std::string_view script, const char* world) {
    KESTROVA_ASSERT_MAIN_THREAD();
    // The length goes along with the pointer, so the script needs no terminating zero.
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                        nullptr, nullptr, nullptr);
}

void evaluate_value_on_main(WebKitWebView* view, std::string_view script, EvaluateValueCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, finish_evaluation, new EvaluateValueCallback(std::move(done)));
}

void evaluate_json_on_main(WebKitWebView* view, std::string_view script, EvaluateCallback done) {
    evaluate_value_on_main(view, script,
                           [done = std::move(done)](base::Result<std::optional<std::string>> json) {
                               if (!json) {
                                   done(base::fail(std::move(json.error())));
                               } else {
                                   // A function or a date ends up as "null" here too, not just
                                   // undefined.
                                   done(json->value_or("null"));
                               }
                           });
}

}  // namespace shell
