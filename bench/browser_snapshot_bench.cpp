// `browser_snapshot` of a 1280×800 browser view, timed in the application's page from its call
// to the JPEG bytes it receives, against a bare WebKitGTK snapshot of the same view plus a JPEG
// encode in the same process, two ways: by gdk-pixbuf, as a program without an encoder of its
// own does it, and by the program's own encoder on the main thread, which leaves only what the
// command's path adds. Run under Xvfb with a screen larger than the window:
//   xvfb-run -a -s "-screen 0 1600x1100x24" dbus-run-session -- build/bench/kestrova_bench_browser_snapshot

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>


#include "application_run.h"
#include "base/glib/glib_ptr.h"
#include "browser/browser_commands.h"
#include "browser/browser_views.h"
#include "shell/application.h"
#include "shell/command_table.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/surface_encode.h"
#include "shell/gtk/window_core.h"
#include "support/gtk_harness.h"
#include "support/loopback_http.h"
#include "support/main_window_pages.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 40;
constexpr int kWarmUp = 3;
constexpr const char* kPage =
    "<!doctype html><html><head><title>ready</title></head><body style='margin:0'>"
    "<div style='height:800px;background:linear-gradient(90deg,#c33,#36c)'><h1>A page to picture</h1>"
    "<p>Some text to lay out and paint.</p></div></body></html>";

// One call timed by the page itself; its milliseconds.
constexpr const char* kPageCall = R"(
    const t0 = performance.now();
    const bytes = await window.__CASEMENT__.invoke('browser_snapshot', { id: 'bench' });
    const took = performance.now() - t0;
    if (!(bytes instanceof Uint8Array) || bytes[0] !== 0xff || bytes[1] !== 0xd8) throw new Error('no JPEG');
    return took;)";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

enum class Encoder { pixbuf, program };

// The engine's snapshot of the visible area and a JPEG encode at the default quality.
struct BareShot {
    Encoder encoder;
    bool done = false;
    std::size_t bytes = 0;
};

void finish_bare(GObject* source, GAsyncResult* result, gpointer data) {
    auto* shot = static_cast<BareShot*>(data);
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (surface != nullptr && shot->encoder == Encoder::program) {
        shot->bytes = shell::gtk::encode_surface(surface, shell::ImageFormat::jpeg).value_or("").size();
        cairo_surface_destroy(surface);
    } else if (surface != nullptr) {
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, cairo_image_surface_get_width(surface),
                                                        cairo_image_surface_get_height(surface));
        gchar* buffer = nullptr;
        gsize size = 0;
        if (pixbuf != nullptr && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr)) {
            shot->bytes = size;
        }
        g_free(buffer);
        if (pixbuf != nullptr) {
            g_object_unref(pixbuf);
        }
        cairo_surface_destroy(surface);
    }
    shot->done = true;
}

base::Result<double> bare_shot_ms(WebKitWebView* view, Encoder encoder) {
    BareShot shot{.encoder = encoder};
    const auto start = Clock::now();
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &finish_bare, &shot);
    if (!support::run_until([&] { return shot.done; }) || shot.bytes == 0) {
        return base::fail("the bare snapshot failed");
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double command_ms = 0;
    double bare_ms = 0;
    double bare_program_encoder_ms = 0;
};

base::Status measure(shell::Application& app, Figures& figures) {
    support::ScriptedHttpServer server;
    server.respond("/page", support::html_response(kPage));
    support::TempDir profiles;
    auto browser = std::make_shared<browser::BrowserViews>(app, browser::BrowserViewsOptions{.data_directory = profiles.path()});
    auto table = std::make_shared<shell::commands::CommandTable>();
    table->add(browser::browser_command_rows({.views = browser, .opener = nullptr}));
    auto scene = support::open_main_window_pages(app, 1280, 800, table);
    if (!scene) {
        return base::fail(scene.error());
    }
    auto* page = WEBKIT_WEB_VIEW(shell::gtk::content(scene->window));
    if (!support::wait_for_js(page, "document.title === 'app' && !!window.__CASEMENT__")) {
        return base::fail("the application's page did not load");
    }
    {
        if (auto opened = browser::browser_open(*browser, nullptr,
                                                {.id = "bench", .url = server.base_url() + "/page", .bounds = {0, 0, 1280, 800}});
            !opened) {
            return base::fail(opened.error());
        }
        WebKitWebView* view = shell::gtk::child_webview_widget_on_main(*browser->existing_views_on_main(), "browser-bench");
        if (view == nullptr || !support::wait_for_js(view, "document.title === 'ready' && document.readyState === 'complete'")) {
            return base::fail("the browser view did not load");
        }
        // Rounds alternate the two, so that a drift of the machine weighs on both alike.
        std::vector<double> command, bare, bare_program_encoder;
        for (int round = -kWarmUp; round < kRounds; ++round) {
            auto call = support::call_js(page, kPageCall);
            if (!call) {
                return base::fail("the page's call failed: " + call.error());
            }
            auto shot = bare_shot_ms(view, Encoder::pixbuf);
            auto own = bare_shot_ms(view, Encoder::program);
            if (!shot || !own) {
                return base::fail(shot ? own.error() : shot.error());
            }
            if (round >= 0) {
                command.push_back(std::stod(*call));
                bare.push_back(*shot);
                bare_program_encoder.push_back(*own);
            }
        }
        figures.command_ms = median(command);
        figures.bare_ms = median(bare);
        figures.bare_program_encoder_ms = median(bare_program_encoder);
    }
    browser.reset();  // the views go while the loop still runs
    scene->pages.reset();
    return {};
}

}  // namespace

int main() {
    Figures figures;
    if (!bench::measure_in_application("browsersnapshot", [&](shell::Application& app) { return measure(app, figures); })) {
        return 1;
    }
    const auto ratio = [&](double bare) { return bare > 0 ? figures.command_ms / bare : 0.0; };
    double load[3] = {};
    (void)getloadavg(load, 3);
    std::printf("1280x800 snapshot, median of %d (load %.2f): browser_snapshot page call to bytes %.1f ms\n"
                "  bare snapshot + gdk-pixbuf JPEG encode %.1f ms, ratio %.2f (target <= 1.1)\n"
                "  bare snapshot + the program's encoder %.1f ms, ratio %.2f (what the command's path adds)\n",
                kRounds, load[0], figures.command_ms, figures.bare_ms, ratio(figures.bare_ms),
                figures.bare_program_encoder_ms, ratio(figures.bare_program_encoder_ms));
    return 0;
}
