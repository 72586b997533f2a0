// The command bridge against a bare WebKit script-message round trip, measured in the same run
// from page script: a no-op call, and 3 MB each direction, each as a ratio to the engine's bare
// message carrying the same bytes. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bench/kestrova_bench_bridge

#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/bridge_wire.h"
#include "shell/command_table.h"
#include "shell/gtk/app_webview.h"
#include "support/gtk_harness.h"

namespace {

constexpr std::size_t kLarge = 3 * 1024 * 1024;

// Every byte value in turn, like the compressed data of an image: half of them are not ASCII.
std::string large_bytes() {
    std::string bytes(kLarge, '\0');
    for (std::size_t i = 0; i < kLarge; ++i) {
        bytes[i] = static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

// The same bytes as the text of one character per byte, which is how the bare message carries them.
std::string large_bytes_as_text() {
    std::string text;
    shell::append_bytes_as_characters(text, large_bytes());
    return text;
}

std::shared_ptr<const shell::commands::CommandTable> bench_commands() {
    using shell::commands::CallScope;
    using shell::commands::RunMode;
    using shell::commands::row;
    auto table = std::make_shared<shell::commands::CommandTable>();
    table->add(row("noop", RunMode::main, [](const CallScope&) {}));
    table->add(row("sink", RunMode::main, [](const CallScope&, std::string data) { return data.size(); },
                   shell::commands::arg<std::string>("data")));
    table->add(row("source", RunMode::main, [](const CallScope&) { return std::string(kLarge, 'x'); }));
    table->add(row("source_bytes", RunMode::main, [](const CallScope&) { return shell::commands::Bytes{large_bytes()}; }));
    return table;
}

// Batches of sequential calls, so the page clock's coarse resolution does not matter; the p50
// is taken over the per-call mean of each batch. Large transfers take the median of 9.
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
    async function median(call) {
      await call();
      const times = [];
      for (let i = 0; i < 9; i++) {
        const t0 = performance.now();
        await call();
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return times[times.length >> 1];
    }
    const bare = window.webkit.messageHandlers.bare;
    const api = window.__CASEMENT__;
    const big = 'x'.repeat(3 * 1024 * 1024);
    const result = {};
    result.bridge = await p50(() => api.invoke('noop'));
    result.bare = await p50(() => bare.postMessage('noop'));
    result.toNativeBridge = await median(() => api.invoke('sink', { data: big }));
    result.toNativeBare = await median(() => bare.postMessage(big));
    result.toPageJson = await median(() => api.invoke('source'));
    result.toPageJsonBare = await median(() => bare.postMessage('source'));
    result.toPageBytes = await median(async () => {
      const bytes = await api.invoke('source_bytes');
      if (!(bytes instanceof Uint8Array) || bytes.length !== big.length || bytes[1] !== 7) throw new Error('bytes');
    });
    result.toPageBytesBare = await median(() => bare.postMessage('source_bytes'));
    return result;)";

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The native side's share of a large call, measured outside the page: the engine's string
// converted to UTF-8, then the call read with the string beside its JSON text, as the page
// script sends a large string argument.
void print_native_breakdown() {
    const std::string big(kLarge, 'x');
    JSCContext* js = jsc_context_new();
    JSCValue* value = jsc_value_new_string(js, big.c_str());
    auto start = std::chrono::steady_clock::now();
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    const double to_utf8 = ms_since(start);
    g_bytes_unref(bytes);
    g_object_unref(value);
    g_object_unref(js);
    start = std::chrono::steady_clock::now();
    const std::string_view parts[] = {big};
    auto call = shell::parse_inbound_call("casement://localhost", R"({"id":1,"cmd":"sink","args":{},"parts":["data"]})",
                                          parts);
    const double parse = ms_since(start);
    std::printf("3 MB native share: engine string -> UTF-8 %.1f ms, message parse %.1f ms%s\n", to_utf8, parse,
                call ? "" : " (parse failed)");
}

// The bare handler answers "source" and "source_bytes" with the same 3 MB the bridge's commands
// answer (the bytes as one character each), anything else with a short text.
gboolean reply_at_once(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    static const std::string source(kLarge, 'x');
    static const std::string source_bytes = large_bytes_as_text();
    const std::string* answer = nullptr;
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        const std::string_view name(text, strnlen(text, 16));
        answer = name == "source" ? &source : name == "source_bytes" ? &source_bytes : nullptr;
        g_free(text);
    }
    JSCValue* value = nullptr;
    if (answer) {
        GBytes* bytes = g_bytes_new_static(answer->data(), answer->size());
        value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
        g_bytes_unref(bytes);
    } else {
        value = jsc_value_new_string(jsc_value_get_context(message), "ok");
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

double ratio(double bridge, double bare) { return bare > 0 ? bridge / bare : 0.0; }

}  // namespace

int main() {
    auto context = support::make_app_web_context({{"/index.html", "<!doctype html><title>bench</title>"}}, bench_commands());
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
    const auto line = [&](const char* what, const char* bridge, const char* bare) {
        const double b = r[bridge].get<double>();
        const double base = r[bare].get<double>();
        std::printf("%s: bridge %.1f ms, bare message %.1f ms, ratio %.2f (target <= 1.5)\n", what, b, base,
                    ratio(b, base));
    };
    const double bridge = r["bridge"].get<double>();
    const double bare = r["bare"].get<double>();
    std::printf("no-op round trip p50: bridge %.3f ms, bare message %.3f ms, ratio %.2f (target <= 1.5, bridge < 0.5 ms)\n",
                bridge, bare, ratio(bridge, bare));
    line("3 MB page -> native (string argument)", "toNativeBridge", "toNativeBare");
    line("3 MB native -> page (JSON string answer)", "toPageJson", "toPageJsonBare");
    line("3 MB native -> page (bytes answer, Uint8Array)", "toPageBytes", "toPageBytesBare");
    print_native_breakdown();
    return 0;
}
