// The command bridge against a bare WebKit script-message round trip, measured in the same run
// from page script: a no-op call each way, and 3 MB each direction. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bench/kestrova_bench_bridge

#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/gtk/app_webview.h"
#include "shell/gtk/bridge_wire.h"
#include "support/gtk_harness.h"

namespace {

constexpr std::size_t kLarge = 3 * 1024 * 1024;

bool bench_commands(shell::Call&& call) {
    if (call.name == "noop") {
        call.responder.json(nullptr);
    } else if (call.name == "sink") {
        call.responder.json(call.payload.value("data", std::string()).size());
    } else if (call.name == "source") {
        call.responder.json(std::string(kLarge, 'x'));
    } else if (call.name == "source_bytes") {
        call.responder.bytes(std::string(kLarge, '\x7f'));
    } else {
        return false;
    }
    return true;
}

// Batches of sequential calls, so the page clock's coarse resolution does not matter; the p50
// is taken over the per-call mean of each batch.
constexpr const char* kMeasure = R"(
    async function p50(call) {
      for (let i = 0; i < 200; i++) await call();
      const batch = 20, per = [];
      for (let b = 0; b < 150; b++) {
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) await call();
        per.push((performance.now() - t0) / batch);
      }
      per.sort((a, b) => a - b);
      return per[per.length >> 1];
    }
    async function once(call) { const t0 = performance.now(); await call(); return performance.now() - t0; }
    const bare = window.webkit.messageHandlers.bare;
    const api = window.__CASEMENT__;
    const big = 'x'.repeat(3 * 1024 * 1024);
    const result = {};
    result.bridge = await p50(() => api.invoke('noop'));
    result.bare = await p50(() => bare.postMessage('noop'));
    result.toNativeBridge = await once(() => api.invoke('sink', { data: big }));
    result.toNativeBare = await once(() => bare.postMessage(big));
    result.toPageJson = await once(() => api.invoke('source'));
    result.toPageBytes = await once(() => api.invoke('source_bytes'));
    // Where a large call's page-side time goes: building the detail text, then the synchronous
    // hand-over (the isolated world's listener runs inside dispatchEvent and posts the message).
    const t0 = performance.now();
    const detail = JSON.stringify({ id: 0, cmd: 'sink', args: { data: big } });
    const t1 = performance.now();
    document.dispatchEvent(new CustomEvent('casement:invoke', { detail: detail }));
    const t2 = performance.now();
    bare.postMessage(big);
    const t3 = performance.now();
    result.pageStringify = t1 - t0;
    result.pageHandOver = t2 - t1;
    result.barePost = t3 - t2;
    return result;)";

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The native side's share of a large call, measured outside the page: the engine's string
// converted to UTF-8, then the message parsed.
void print_native_breakdown() {
    const std::string big(kLarge, 'x');
    const std::string message = "casement://localhost\n{\"id\":1,\"cmd\":\"sink\",\"args\":{\"data\":\"" + big + "\"}}";
    JSCContext* js = jsc_context_new();
    JSCValue* value = jsc_value_new_string(js, message.c_str());
    auto start = std::chrono::steady_clock::now();
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    const double to_utf8 = ms_since(start);
    g_bytes_unref(bytes);
    g_object_unref(value);
    g_object_unref(js);
    start = std::chrono::steady_clock::now();
    auto call = shell::parse_inbound_call(message);
    const double parse = ms_since(start);
    std::printf("3 MB native share: engine string -> UTF-8 %.1f ms, message parse %.1f ms%s\n", to_utf8, parse,
                call ? "" : " (parse failed)");
}

gboolean reply_at_once(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "ok");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

}  // namespace

int main() {
    auto context = support::make_app_web_context({{"/index.html", "<!doctype html><title>bench</title>"}}, bench_commands);
    if (!context) {
        std::fprintf(stderr, "could not create the application web context\n");
        return 1;
    }
    // The bridge view also gets a bare handler in the page's world, so both paths run in the
    // same page and process.
    auto view = shell::AppWebView::create_on_main(*context, shell::AppWebViewOptions{"main"});
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view->widget());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(reply_at_once), nullptr);

    support::TestWindow window(GTK_WIDGET(view->widget()));
    if (!support::load_and_wait(view->widget(), [&] { view->load_on_main("index.html"); })) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    auto result = support::call_js(view->widget(), kMeasure);
    if (!result) {
        std::fprintf(stderr, "measurement failed: %s\n", result.error().c_str());
        return 1;
    }
    const auto r = nlohmann::json::parse(*result);
    const double bridge = r["bridge"].get<double>();
    const double bare = r["bare"].get<double>();
    std::printf("no-op round trip p50: bridge %.3f ms, bare message %.3f ms, ratio %.2f (target <= 1.5, bridge < 0.5 ms)\n",
                bridge, bare, bare > 0 ? bridge / bare : 0.0);
    std::printf("3 MB page -> native: bridge %.1f ms, bare message %.1f ms\n", r["toNativeBridge"].get<double>(),
                r["toNativeBare"].get<double>());
    std::printf("3 MB native -> page: JSON string %.1f ms, bytes (Uint8Array) %.1f ms\n", r["toPageJson"].get<double>(),
                r["toPageBytes"].get<double>());
    std::printf("3 MB page share: detail text %.1f ms, hand-over through the isolated world %.1f ms (bare post %.1f ms)\n",
                r["pageStringify"].get<double>(), r["pageHandOver"].get<double>(), r["barePost"].get<double>());
    print_native_breakdown();
    return 0;
}
