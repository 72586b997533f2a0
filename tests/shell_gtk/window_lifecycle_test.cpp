// Windows of a running application under a real GTK: built from their configured entry,
// shown, hidden, minimised, closed, and driven from other threads.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/window_icon.h"
#include "shell/application.h"
#include "support/application_harness.h"
#include "shell/gtk/window_core.h"
#include "support/temp_dir.h"
#include "support/window_checks.h"

namespace {

using support::pump_a_little;
using support::pump_until;

// Starts from the shared test entry and sets only the minimum size, so the title and the 640 × 480
// that tests expect come from support::window_entry. Tests that need other limits reset or
// override these two.
shell::WindowEntry entry(std::string label) {
    shell::WindowEntry e = support::window_entry(std::move(label));
    e.min_width = 400;
    e.min_height = 300;
    return e;
}

// Runs a real application whose setup is `body`; the loop ends when body returns (or after
// a time-out, which fails the test), so a fault cannot hang the run.
class WindowTest : public ::testing::Test {
protected:
    // An ASSERT_ that fails inside body returns from body alone, so app.exit(0) still runs and the
    // loop ends with the failure recorded. The test also carries on after run_app, which is why
    // later checks test the size of events_ before they index into it.
    void run_app(const std::function<void(shell::Application&)>& body) {
        auto created = shell::Application::create(
            {support::unique_identifier("window"), {"kestrova"}, config::default_window_icon()});
        ASSERT_TRUE(created.has_value()) << created.error();
        app_ = std::move(*created);
        // The event is recorded before on_event_ sees it, so events_ holds it whatever the handler
        // decides. An empty on_event_ is skipped, which leaves the close to go ahead.
        app_->on_window_event([this](const shell::Window& window, shell::WindowEvent& event) {
            events_.push_back({window.label(), event.kind()});
            if (on_event_) {
                on_event_(window, event);
            }
        });
        // Declared after the application is created and local to this call, so its timer is
        // removed before run_app returns. It is armed inside the setup step because it needs the
        // running application.
        support::RunWatchdog watchdog;
        const int status = app_->run(
            [&](shell::Application& app) -> base::Status {
                watchdog.arm(app);
                body(app);
                app.exit(0);
                return {};
            },
            {});
        // A run that reaches the end of the setup exits with 0; one ended by the watchdog exits
        // with 99 and fails here too.
        EXPECT_EQ(status, 0);
    }

    // One window event reduced to values, so it can be compared after the window is gone.
    struct Seen {
        std::string label;
        shell::WindowEventKind kind;
        friend bool operator==(const Seen&, const Seen&) = default;
    };

    std::unique_ptr<shell::Application> app_;
    std::vector<Seen> events_;
    std::function<void(const shell::Window&, shell::WindowEvent&)> on_event_;
};

TEST_F(WindowTest, IsBuiltFromItsEntryAndFoundByItsExactLabel) {
    run_app([&](shell::Application& app) {
        auto window = app.create_window(entry("main"));
        ASSERT_TRUE(window.has_value()) << window.error();
        GtkWindow* native = shell::gtk::native_window(*window);
        ASSERT_NE(native, nullptr);

        support::expect_window_geometry(native, "Kestrova", 640, 480, 400, 300);

        // Mapping happens as the main loop turns, and body runs inside the setup step, so the test
        // has to pump the loop itself.
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)) != FALSE; }));
        EXPECT_TRUE(window->is_visible());
        // Asked to shrink below its minimum, the window keeps the minimum.
        gtk_window_resize(native, 10, 10);
        pump_a_little();
        int width = 0;
        int height = 0;
        gtk_window_get_size(native, &width, &height);
        // These are lower bounds: the request for 10 × 10 must end at 400 × 300 or more.
        EXPECT_GE(width, 400);
        EXPECT_GE(height, 300);

        auto found = app.window("main");
        ASSERT_TRUE(found.has_value());
        // Handles compare equal when they stand for the same window, so the lookup must give the
        // one just created. The lookup is case-sensitive, and a duplicate label is an error, not a
        // second handle to the existing window.
        EXPECT_EQ(*found, *window);
        EXPECT_FALSE(app.window("Main").has_value());
        auto again = app.create_window(entry("main"));
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), "a window labelled `main` already exists");
    });
}

struct ScreenFitCase {
    const char* name;
    int width, height, min_width, min_height;
};

// GoogleTest finds this by its name and prints the case's name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const ScreenFitCase& c, std::ostream* os) { *os << c.name; }

class WindowOnTheScreen : public WindowTest, public ::testing::WithParamInterface<ScreenFitCase> {};

// The tests run on a 1280 × 800 screen.
TEST_P(WindowOnTheScreen, OpensNoLargerThanTheWorkAreaAndKeepsWhatFits) {
    const ScreenFitCase& c = GetParam();
    run_app([&](shell::Application& app) {
        auto e = support::window_entry("main");
        e.width = c.width;
        e.height = c.height;
        e.min_width = c.min_width;
        e.min_height = c.min_height;
        auto window = app.create_window(e);
        ASSERT_TRUE(window.has_value()) << window.error();
        GtkWindow* native = shell::gtk::native_window(*window);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)) != FALSE; }));
        pump_a_little();
        const GdkRectangle area = support::work_area_of(native);
        // Without a real work area the std::min expectations below would collapse to 0 and mean
        // nothing.
        ASSERT_GT(area.width, 0);

        int width = 0;
        int height = 0;
        // The default size is what the window was asked to open with, while gtk_window_get_size
        // gives its current size. If the work area is the full 1280 × 800, an entry of 1500 × 980
        // must have a default of 1280 × 800, and one of 640 × 480 stays as it is.
        gtk_window_get_default_size(native, &width, &height);
        EXPECT_EQ(width, std::min(c.width, area.width));
        EXPECT_EQ(height, std::min(c.height, area.height));
        gtk_window_get_size(native, &width, &height);
        EXPECT_LE(width, area.width);
        EXPECT_LE(height, area.height);
        GtkRequisition minimum{};
        // The minimum is read back through the widget's preferred size. With the same work area, a
        // minimum of 1000 × 680 fits and is kept, while 1600 × 1000 is cut to 1280 × 800;
        // otherwise the minimum would force the window past the screen.
        gtk_widget_get_preferred_size(GTK_WIDGET(native), &minimum, nullptr);
        EXPECT_EQ(minimum.width, std::min(c.min_width, area.width));
        EXPECT_EQ(minimum.height, std::min(c.min_height, area.height));
    });
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowOnTheScreen,
    ::testing::Values(ScreenFitCase{"Fits", 640, 480, 400, 300},
                      ScreenFitCase{"TheMainWindowsEntry", 1500, 980, 1000, 680},
                      ScreenFitCase{"MinimumBeyondTheScreen", 2000, 1400, 1600, 1000}),
    [](const ::testing::TestParamInfo<ScreenFitCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowTest, AFixedSizeWindowKeepsItsConfiguredSizeAndCanStartHidden) {
    run_app([&](shell::Application& app) {
        auto e = entry("settings");
        e.resizable = false;
        // Clears the minimum that entry() set, so the 640 × 480 checked below can come only from
        // the configured width and height.
        e.min_width.reset();
        e.min_height.reset();
        auto window = app.create_window(e, shell::InitialVisibility::hidden);
        ASSERT_TRUE(window.has_value()) << window.error();
        EXPECT_FALSE(window->is_visible());
        GtkWindow* native = shell::gtk::native_window(*window);
        EXPECT_FALSE(gtk_window_get_resizable(native));

        window->show();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)) != FALSE; }));
        pump_a_little();
        int width = 0;
        int height = 0;
        gtk_window_get_size(native, &width, &height);
        // GTK holds a non-resizable window to its size request, so the configured size has to
        // reach that request and not just the default size.
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
    });
}

TEST_F(WindowTest, HideShowAndBringingBackAMinimisedWindow) {
    run_app([&](shell::Application& app) {
        auto window = app.create_window(entry("main"));
        ASSERT_TRUE(window.has_value()) << window.error();
        GtkWidget* native = GTK_WIDGET(shell::gtk::native_window(*window));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native) != FALSE; }));

        // On the main thread hide and show take effect before they return, so visibility is
        // checked without pumping. Hiding leaves the window alive.
        window->hide();
        EXPECT_FALSE(window->is_visible());
        EXPECT_TRUE(window->is_alive());
        window->show();
        EXPECT_TRUE(window->is_visible());

        // Without a window manager only a window that is not on screen can be minimised
        // (GTK records it itself); that is enough to check the way back.
        window->hide();
        window->minimize();
        ASSERT_TRUE(pump_until([&] { return window->is_minimized(); }));

        // The minimised state is cleared before the window is shown, and focus comes last, when
        // there is a visible window to receive it.
        window->unminimize();
        window->show();
        window->focus();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native) != FALSE; }));
        EXPECT_TRUE(window->is_visible());
        EXPECT_FALSE(window->is_minimized());
    });
}

TEST_F(WindowTest, APreventedCloseKeepsTheWindowAndTheHandlerHidesIt) {
    // Set before run_app because the events arrive during the run. Preventing the close keeps the
    // window alive; hiding it is the handler's own step.
    on_event_ = [](const shell::Window& window, shell::WindowEvent& event) {
        if (event.kind() == shell::WindowEventKind::close_requested && window.label() == "main") {
            event.prevent_close();
            window.hide();
        }
    };
    run_app([&](shell::Application& app) {
        auto window = app.create_window(entry("main"));
        ASSERT_TRUE(window.has_value()) << window.error();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(shell::gtk::native_window(*window))); }));

        // The handler runs inside request_close, so its effects can be checked on the next line.
        // The label still finds the window, and the same handle can show it again.
        window->request_close();
        EXPECT_TRUE(window->is_alive());
        EXPECT_FALSE(window->is_visible());
        EXPECT_TRUE(app.window("main").has_value());
        window->show();
        EXPECT_TRUE(window->is_visible());
    });
    ASSERT_FALSE(events_.empty());
    // Only the first event is compared, since the window is still open when the run ends and later
    // events are not this test's concern.
    EXPECT_EQ(events_.front(), (Seen{"main", shell::WindowEventKind::close_requested}));
}

TEST_F(WindowTest, AnAllowedCloseDestroysTheWindowAndLeavesItsHandlesHarmless) {
    run_app([&](shell::Application& app) {
        auto window = app.create_window(entry("about"));
        ASSERT_TRUE(window.has_value()) << window.error();

        // No on_event_ is set, so nothing prevents the close and the window is destroyed before
        // the call returns. The handle outlives it: it reports not alive and not visible, and its
        // native window is null.
        window->request_close();
        EXPECT_FALSE(window->is_alive());
        EXPECT_FALSE(window->is_visible());
        EXPECT_FALSE(app.window("about").has_value());
        EXPECT_EQ(shell::gtk::native_window(*window), nullptr);

        // Every operation on the stale handle does nothing, from any thread.
        std::thread worker([w = *window] {
            w.show();
            w.focus();
            w.set_icon({1, 2, 3});
        });
        // The worker holds its own copy of the handle. Joining it first means its calls have all
        // been made before the main thread repeats the exercise; the pump further down gives
        // anything they posted a chance to run before the final check.
        worker.join();
        window->show();
        window->unminimize();
        window->request_close();
        window->set_icon_file("/nonexistent.png");
        shell::gtk::set_content(*window, nullptr);
        pump_a_little();
        EXPECT_FALSE(window->is_alive());

        // The label is free again.
        EXPECT_TRUE(app.create_window(entry("about")).has_value());
    });
    const std::vector<Seen> expected{{"about", shell::WindowEventKind::close_requested},
                                     {"about", shell::WindowEventKind::destroyed}};
    // At least two, not exactly two, because the second `about` window is open when the run ends.
    // The size check also keeps begin() + 2 within the vector.
    ASSERT_GE(events_.size(), 2u);
    EXPECT_EQ(std::vector<Seen>(events_.begin(), events_.begin() + 2), expected);
}

TEST_F(WindowTest, CallsFromAWorkerThreadRunOnTheMainThreadInOrder) {
    // Filled by the signal handler during the run and checked after it, so it is declared outside
    // run_app.
    struct Record {
        std::vector<bool> visibility;
        bool all_on_main = true;
    } record;
    run_app([&](shell::Application& app) {
        auto window = app.create_window(entry("main"));
        ASSERT_TRUE(window.has_value()) << window.error();
        // GTK emits this signal when the visible property changes, so each hide or show that takes
        // effect adds one entry. The leading + turns the lambda into the plain function pointer
        // G_CALLBACK needs.
        g_signal_connect(shell::gtk::native_window(*window), "notify::visible",
                         G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                             auto* r = static_cast<Record*>(data);
                             r->visibility.push_back(gtk_widget_get_visible(GTK_WIDGET(object)) != FALSE);
                             // Once one call arrives off the main thread the flag stays false. The
                             // default context is owned by the thread that is running the loop.
                             r->all_on_main = r->all_on_main && g_main_context_is_owner(g_main_context_default());
                         }),
                         &record);

        std::thread worker([w = *window] {
            for (int i = 0; i < 10; ++i) {
                w.hide();
                w.show();
            }
            w.hide();
        });
        // join blocks this thread without turning the loop, so all 21 calls (10 pairs and a last
        // hide) are queued by the time it returns.
        worker.join();
        // Posted work waits for the loop: nothing has happened yet.
        EXPECT_TRUE(record.visibility.empty());
        ASSERT_TRUE(pump_until([&] { return record.visibility.size() == 21; }));
        EXPECT_FALSE(window->is_visible());
    });
    ASSERT_EQ(record.visibility.size(), 21u);
    for (std::size_t i = 0; i < record.visibility.size(); ++i) {
        // The window starts visible, so changes alternate from a hide: entry 0 is false, entry 1
        // true, entry 20 false. A lost, merged or reordered call would break the count or the
        // pattern.
        EXPECT_EQ(record.visibility[i], i % 2 == 1) << "change " << i;
    }
    EXPECT_TRUE(record.all_on_main);
}

TEST_F(WindowTest, TheIconIsTheDefaultOneThenComesFromImageBytesOrAFileAndABadImageLeavesItAlone) {
    support::TempDir dir;
    run_app([&](shell::Application& app) {
        auto window = app.create_window(entry("main"), shell::InitialVisibility::hidden);
        ASSERT_TRUE(window.has_value()) << window.error();
        GtkWindow* native = shell::gtk::native_window(*window);

        // Built with the configuration's default icon: 32 × 32, the configured pixels.
        GdkPixbuf* initial = gtk_window_get_icon(native);
        ASSERT_NE(initial, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(initial), 32);
        EXPECT_EQ(gdk_pixbuf_get_height(initial), 32);
        // Asserted because the row comparison relies on 4 bytes a pixel: 32 × 4 = 128 bytes a row.
        ASSERT_EQ(gdk_pixbuf_get_n_channels(initial), 4);
        const auto expected = config::default_window_icon_rgba();
        const guchar* pixels = gdk_pixbuf_read_pixels(initial);
        // Compared row by row because a pixbuf may pad its rows. Row 1 is bytes 128 to 255 of the
        // expected data, but starts at one rowstride in the pixbuf.
        for (int row = 0; row < 32; ++row) {
            EXPECT_TRUE(std::equal(expected.begin() + row * 128, expected.begin() + (row + 1) * 128,
                                   pixels + row * gdk_pixbuf_get_rowstride(initial)))
                << "row " << row;
        }

        // A real PNG is encoded here at 16 × 16, so the width alone tells it from the 32 × 32
        // default.
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
        gdk_pixbuf_fill(image, 0x3366ccff);
        gchar* buffer = nullptr;
        gsize size = 0;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr));
        const std::vector<std::uint8_t> png(buffer, buffer + size);
        g_free(buffer);
        g_object_unref(image);

        GdkPixbuf* const before = gtk_window_get_icon(native);
        window->set_icon({'n', 'o', 't', ' ', 'p', 'n', 'g'});
        // The same pointer means the icon was not touched, which is stricter than finding an equal
        // image.
        EXPECT_EQ(gtk_window_get_icon(native), before);

        window->set_icon(png);
        GdkPixbuf* icon = gtk_window_get_icon(native);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);

        const auto file = dir.write("icon.png", std::string(png.begin(), png.end()));
        // Clears the icon first, so a non-null one afterwards can only have come from the file.
        // The missing file that follows must then leave that icon in place.
        gtk_window_set_icon(native, nullptr);
        window->set_icon_file(file);
        EXPECT_NE(gtk_window_get_icon(native), nullptr);
        window->set_icon_file(dir / "missing.png");
        EXPECT_NE(gtk_window_get_icon(native), nullptr);
    });
}

}  // namespace
