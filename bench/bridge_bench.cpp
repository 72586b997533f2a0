// The command bridge against a bare WebKit script-message round trip, measured in the same run
// from page script: a no-op call in 8 runs, each alternating the two (and an empty crossing of
// the script worlds) in batches, and 3 MB each direction, each as a ratio to the engine's bare
// message carrying the same bytes. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bench/kestrova_bench_bridge

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge_wire.h"
#include "shell/command_table.h"
#include "shell/gtk/app_webview.h"
#include "shell/gtk/bridge_scripts.h"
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

using Clock = std::chrono::steady_clock;

// When each no-op call reached the native side. Calls follow one another (each awaits the one
// before), so the time from one arrival to the next of the same path is one whole round trip
// as the page sees it: reply, promise, next call. Read on the native clock, each round trip
// counts: the page's clock ticks in whole milliseconds, coarser than a round trip.
enum class Path { bridge, bare, worlds };
struct Arrival {
    Path path;
    Clock::time_point at;
};
std::vector<Arrival> arrivals;

// The median round trip of `path` in microseconds, from arrivals that follow one of the same
// path; the arrivals are used up.
double p50_round_trip_us(Path path) {
    std::vector<double> round_trips;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        if (arrivals[i].path == path && arrivals[i - 1].path == path) {
            const auto gap = arrivals[i].at - arrivals[i - 1].at;
            round_trips.push_back(std::chrono::duration<double, std::micro>(gap).count());
        }
    }
    if (round_trips.empty()) {
        return 0.0;
    }
    std::nth_element(round_trips.begin(), round_trips.begin() + round_trips.size() / 2, round_trips.end());
    return round_trips[round_trips.size() / 2];
}

std::shared_ptr<const shell::commands::CommandTable> bench_commands() {
    using shell::commands::CallScope;
    using shell::commands::RunMode;
    using shell::commands::row;
    auto table = std::make_shared<shell::commands::CommandTable>();
    table->add(row("noop", RunMode::main,
                   [](const CallScope&) { arrivals.push_back({Path::bridge, Clock::now()}); }));
    table->add(row("sink", RunMode::main, [](const CallScope&, std::string data) { return data.size(); },
                   shell::commands::arg<std::string>("data")));
    table->add(row("source", RunMode::main, [](const CallScope&) { return std::string(kLarge, 'x'); }));
    table->add(row("source_bytes", RunMode::main, [](const CallScope&) { return shell::commands::Bytes{large_bytes()}; }));
    return table;
}

// One run of the no-op round trip: batches of sequential calls, the bridge's, the bare
// message's and the empty crossing's in turn, so all see the same moments of the machine's
// load. The page's clock gives each path's mean over the run (its millisecond ticks average
// out over many batches).
constexpr const char* kNoopRun = R"(
    const bare = window.webkit.messageHandlers.bare;
    const api = window.__CASEMENT__;
    const paths = [['bridge', () => api.invoke('noop')], ['bare', () => bare.postMessage('noop')],
                   ['worlds', () => window.__benchWorlds()]];
    const total = {bridge: 0, bare: 0, worlds: 0};
    const batch = 21;
    for (let b = 0; b < 150; b++) {
      for (const [name, call] of paths) {
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) await call();
        total[name] += performance.now() - t0;
      }
    }
    return {bridgeMean: total.bridge / (150 * batch), bareMean: total.bare / (150 * batch)};)";

// The least a call from the page's world through an isolated world can do: an event with no
// data to the other world, a bare message from there, and an event with no data back. Its
// ratio to the bare message is the cost of crossing between the worlds alone.
constexpr const char* kWorldsPage = R"((function () {
      let settle = null;
      document.addEventListener('bench:back', () => { const done = settle; settle = null; done(); });
      window.__benchWorlds = () => new Promise((resolve) => {
        settle = resolve;
        document.dispatchEvent(new CustomEvent('bench:over'));
      });
    })();)";
constexpr const char* kWorldsIsolated = R"((function () {
      const handler = window.webkit.messageHandlers.benchWorlds;
      const back = () => document.dispatchEvent(new CustomEvent('bench:back'));
      document.addEventListener('bench:over', () => { handler.postMessage('worlds').then(back); });
    })();)";

constexpr const char* kWarmUp = R"(
    for (let i = 0; i < 300; i++) {
      await window.__CASEMENT__.invoke('noop');
      await window.webkit.messageHandlers.bare.postMessage('noop');
      await window.__benchWorlds();
    }
    return true;)";

// The large transfers take the median of 9.
constexpr const char* kMeasureLarge = R"(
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
        if (name == "noop" || name == "worlds") {
            arrivals.push_back({name == "noop" ? Path::bare : Path::worlds, Clock::now()});
        }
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

double load_now() {
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

struct Spread {
    double median, min, max;
};

Spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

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
    // The empty crossing's handler, in the bridge's own world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchWorlds",
                                                                           shell::kBridgeWorld);
    g_signal_connect(content, "script-message-with-reply-received::benchWorlds", G_CALLBACK(reply_at_once),
                     nullptr);
    for (const auto& [source, world] : {std::pair{kWorldsPage, static_cast<const char*>(nullptr)},
                                        std::pair{kWorldsIsolated, shell::kBridgeWorld}}) {
        constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        constexpr auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
        WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, frames, start, world, nullptr, nullptr)
                                         : webkit_user_script_new(source, frames, start, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    support::TestWindow window(GTK_WIDGET(view->widget()));
    if (!support::load_and_wait(view->widget(), [&] { view->load_on_main("index.html"); })) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    const double load_at_start = load_now();
    if (auto warm = support::call_js(view->widget(), kWarmUp); !warm) {
        std::fprintf(stderr, "warm-up failed: %s\n", warm.error().c_str());
        return 1;
    }
    constexpr int kRuns = 8;
    std::vector<double> ratios, bridge_p50s, bare_p50s, mean_ratios, worlds_ratios;
    for (int run = 1; run <= kRuns; ++run) {
        arrivals.clear();
        auto result = support::call_js(view->widget(), kNoopRun);
        if (!result) {
            std::fprintf(stderr, "no-op run %d failed: %s\n", run, result.error().c_str());
            return 1;
        }
        const auto means = nlohmann::json::parse(*result);
        const double bridge = p50_round_trip_us(Path::bridge) / 1000.0;
        const double bare = p50_round_trip_us(Path::bare) / 1000.0;
        const double worlds = p50_round_trip_us(Path::worlds) / 1000.0;
        const double mean_ratio = ratio(means["bridgeMean"].get<double>(), means["bareMean"].get<double>());
        std::printf("no-op run %d: p50 bridge %.3f ms, bare message %.3f ms, ratio %.2f; "
                    "page-clock means %.3f / %.3f ms, ratio %.2f; crossing the worlds alone %.3f ms, ratio %.2f\n",
                    run, bridge, bare, ratio(bridge, bare), means["bridgeMean"].get<double>(),
                    means["bareMean"].get<double>(), mean_ratio, worlds, ratio(worlds, bare));
        ratios.push_back(ratio(bridge, bare));
        bridge_p50s.push_back(bridge);
        bare_p50s.push_back(bare);
        mean_ratios.push_back(mean_ratio);
        worlds_ratios.push_back(ratio(worlds, bare));
    }
    const double load_at_end = load_now();
    const auto r8 = spread_of(ratios);
    const auto bridge8 = spread_of(bridge_p50s);
    const auto bare8 = spread_of(bare_p50s);
    const auto mean8 = spread_of(mean_ratios);
    const auto worlds8 = spread_of(worlds_ratios);
    std::printf("no-op round trip p50 over %d runs: ratio median %.2f (min %.2f, max %.2f) (target <= 1.2); "
                "bridge median %.3f ms (min %.3f, max %.3f) (target < 0.3 ms quiet); bare median %.3f ms "
                "(min %.3f, max %.3f); page-clock mean ratio median %.2f (min %.2f, max %.2f); "
                "crossing the worlds alone ratio median %.2f (min %.2f, max %.2f); load %.2f at start, %.2f at end\n",
                kRuns, r8.median, r8.min, r8.max, bridge8.median, bridge8.min, bridge8.max, bare8.median, bare8.min,
                bare8.max, mean8.median, mean8.min, mean8.max, worlds8.median, worlds8.min, worlds8.max, load_at_start,
                load_at_end);

    auto result = support::call_js(view->widget(), kMeasureLarge);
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
    line("3 MB page -> native (string argument)", "toNativeBridge", "toNativeBare");
    line("3 MB native -> page (JSON string answer)", "toPageJson", "toPageJsonBare");
    line("3 MB native -> page (bytes answer, Uint8Array)", "toPageBytes", "toPageBytesBare");
    print_native_breakdown();
    return 0;
}
