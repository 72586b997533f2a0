// A browser view against a bare WebKitGTK web view in the same window, measured in the same run:
// the time from opening to the first load of a local page finished, and the memory each open
// view adds (PSS of this process and every process it started). Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bench/kestrova_bench_browser_views

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "application_run.h"
#include "base/glib/glib_ptr.h"
#include "browser/browser_views.h"
#include "process_tree.h"
#include "config/access_grants.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/events.h"
#include "shell/gtk/child_webview_overlay.h"
#include "shell/gtk/window_core.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
constexpr int kViewsForMemory = 3;
constexpr const char* kPage =
    "<!doctype html><html><head><title>local</title></head><body><h1>A local page</h1>"
    "<p>Some text to lay out and paint.</p></body></html>";

// Which views finished loading, from their "browser://navigated" events.
class LoadEvents final : public shell::EventEmitter {
public:
    void emit(std::string event, nlohmann::ordered_json payload) override {
        const auto id = payload.find("id");
        const auto loading = payload.find("loading");
        if (event == "browser://navigated" && id != payload.end() && id->is_string() && loading != payload.end() &&
            *loading == false) {
            loaded.insert(id->get<std::string>());
        }
    }
    // The views only send to every window.
    base::Status emit_to(std::string, std::string, nlohmann::ordered_json) override { return {}; }
    std::set<std::string> loaded;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void settle(std::chrono::milliseconds how_long) {
    const auto until = Clock::now() + how_long;
    support::run_until([&] { return Clock::now() > until; }, how_long + std::chrono::seconds(1));
}

// ---- the bare view: made and loaded by hand in the window's overlay ----

class BareViews {
public:
    explicit BareViews(GtkOverlay* overlay) : overlay_(overlay) {}
    ~BareViews() { close_all(); }

    // Opens a view at the browser view's place and waits until `url` finished loading.
    bool open_and_load(const std::string& url) {
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        g_object_ref_sink(view);
        views_.push_back(view);
        shell::gtk::place_child_on_main(overlay_, GTK_WIDGET(view), {0, 0, 800, 600});
        gtk_widget_show(GTK_WIDGET(view));
        return support::load_and_wait(view, [&] { webkit_web_view_load_uri(view, url.c_str()); });
    }

    void close_all() {
        for (WebKitWebView* view : views_) {
            gtk_widget_destroy(GTK_WIDGET(view));
            g_object_unref(view);
        }
        views_.clear();
    }

private:
    GtkOverlay* overlay_;
    std::vector<WebKitWebView*> views_;
};

struct Figures {
    double open_ms = 0;
    double bare_open_ms = 0;
    double view_mb = 0;
    double bare_view_mb = 0;
};

base::Status measure(shell::Application& app, Figures& figures) {
    support::ScriptedHttpServer server;
    server.respond("/page", support::html_response(kPage));
    const std::string url = server.base_url() + "/page";
    auto scene = support::open_main_window_pages(app, 1000, 800);
    if (!scene) {
        return base::fail(scene.error());
    }
    auto overlay = shell::gtk::child_overlay_on_main(scene->window);
    if (!overlay) {
        return base::fail(overlay.error());
    }
    support::TempDir profiles;
    const auto events = std::make_shared<LoadEvents>();
    {
        browser::BrowserViews browser(app, {.data_directory = profiles.path()});
        BareViews bare(*overlay);
        const auto open_browser = [&](const std::string& id) -> bool {
            if (!browser::browser_open(browser, events, {.id = id, .url = url, .bounds = {0, 0, 800, 600}})) {
                return false;
            }
            return support::run_until([&] { return events->loaded.contains(id); });
        };

        // Rounds alternate the two, so that a drift of the machine weighs on both alike; the
        // first round of each makes the engine's processes and is left out.
        std::vector<double> opened, bare_opened;
        for (int round = 0; round <= kRounds; ++round) {
            const std::string id = "bench" + std::to_string(round);
            auto start = Clock::now();
            if (!open_browser(id)) {
                return base::fail("a browser view did not load");
            }
            const double browser_ms = ms_since(start);
            (void)browser::browser_close(browser, id);
            start = Clock::now();
            if (!bare.open_and_load(url)) {
                return base::fail("a bare view did not load");
            }
            const double bare_ms = ms_since(start);
            bare.close_all();
            if (round > 0) {
                opened.push_back(browser_ms);
                bare_opened.push_back(bare_ms);
            }
        }
        figures.open_ms = median(opened);
        figures.bare_open_ms = median(bare_opened);

        // Memory: the same number of open views of each kind, after the engine settled.
        settle(std::chrono::seconds(2));
        double before = bench::tree_pss_mb(getpid());
        for (int i = 0; i < kViewsForMemory; ++i) {
            if (!open_browser("memory" + std::to_string(i))) {
                return base::fail("a browser view did not load");
            }
        }
        settle(std::chrono::seconds(2));
        figures.view_mb = (bench::tree_pss_mb(getpid()) - before) / kViewsForMemory;
        for (int i = 0; i < kViewsForMemory; ++i) {
            (void)browser::browser_close(browser, "memory" + std::to_string(i));
        }
        settle(std::chrono::seconds(3));
        before = bench::tree_pss_mb(getpid());
        for (int i = 0; i < kViewsForMemory; ++i) {
            if (!bare.open_and_load(url)) {
                return base::fail("a bare view did not load");
            }
        }
        settle(std::chrono::seconds(2));
        figures.bare_view_mb = (bench::tree_pss_mb(getpid()) - before) / kViewsForMemory;
    }
    scene->pages.reset();
    return {};
}

}  // namespace

int main() {
    Figures figures;
    if (!bench::measure_in_application("browserviews", [&](shell::Application& app) { return measure(app, figures); })) {
        return 1;
    }
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("open to first load, median of %d: browser view %.1f ms, bare web view %.1f ms, ratio %.2f (target <= 1.2)\n",
                kRounds, figures.open_ms, figures.bare_open_ms, ratio(figures.open_ms, figures.bare_open_ms));
    std::printf("PSS added per open view (%d views): browser view %.1f MB, bare web view %.1f MB, ratio %.2f (target <= 1.1)\n",
                kViewsForMemory, figures.view_mb, figures.bare_view_mb, ratio(figures.view_mb, figures.bare_view_mb));
    return 0;
}
