// Switching the application icon on a real application: the shipped pictures decode, the
// chosen one becomes the icon of the main window and the avatar overlay, and a file that is
// not a picture (or a named pipe) is logged and changes nothing.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/dock_icon.h"
#include "base/log.h"
#include "shell/gtk/native_window.h"
#include "shell/icon_image.h"
#include "support/log_capture.h"
#include "support/application_harness.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"
#include "support/window_checks.h"

namespace {

namespace fs = std::filesystem;

// The pictures the program ships, in the source tree.
const fs::path kShippedResources =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "resources";

// GTK keeps ownership of the returned pixbuf, so callers must not unref it. It is null when the
// window has no icon of its own. The tests also compare these pointers to tell whether the icon
// was replaced.
GdkPixbuf* icon_of(const shell::Window& window) {
    return gtk_window_get_icon(shell::gtk::native_window(window));
}

// Windows start with the configuration's 32 × 32 icon; the shipped pictures are 256 × 256.
bool has_shipped_picture(const shell::Window& window) {
    GdkPixbuf* icon = icon_of(window);
    return icon != nullptr && gdk_pixbuf_get_width(icon) == 256;
}

// Walks the application's own list of icon names, so a name listed there without a readable PNG
// under icons/dock fails here. The trace names the picture at fault.
TEST(DockIconPictures, EveryShippedPictureDecodes) {
    for (std::string_view name : app::kAppIconNames) {
        SCOPED_TRACE(name);
        const base::Result<shell::IconImage> image =
            shell::load_icon_image(kShippedResources / "icons/dock" / (std::string(name) + ".png"));
        ASSERT_TRUE(image.has_value()) << image.error();
    }
    // A missing file must give an error result; without this check, a loader that reported success
    // for everything would pass the loop above.
    EXPECT_FALSE(shell::load_icon_image(kShippedResources / "icons/dock/none.png").has_value());
}

// Logging to a private file, put back afterwards.
class DockIconSwitch : public ::testing::Test {
  protected:
    // Test bodies are subclasses of this fixture and cannot reach the private log_, so they read
    // the captured text through here.
    std::string log_text() { return log_.text(); }

    // The program's environment, with resources taken from `folder`.
    static app::IconEnvironment environment_for(const shell::Application& app, fs::path folder) {
        // Only the resource lookup is replaced; the rest stays as the application sets it up. The
        // folder is moved into the lambda, so the lookup stays valid after this function returns.
        // It joins paths without checking that the file exists: with dir_ / "Resources",
        // "midnight" resolves to Resources/icons/dock/midnight.png, and a bad file gets as far as
        // the loader.
        app::IconEnvironment environment = app::system_icon_environment(app);
        environment.resolve_resource =
            [folder = std::move(folder)](std::string_view relative) -> base::Result<fs::path> {
            return folder / relative;
        };
        return environment;
    }

    support::TempDir dir_;

  private:
    support::LogCapture log_;
};

TEST_F(DockIconSwitch, TheChosenPictureBecomesTheIconOfTheApplicationsWindows) {
    // An ASSERT that fails inside this lambda leaves only the lambda, not the test, so the status
    // check after it still runs.
    const int status = support::run_application("dock-icon", [&](shell::Application& app) {
        auto main = app.create_window(support::window_entry("main"));
        auto overlay = app.create_window(support::window_entry("avatar-overlay"));
        ASSERT_TRUE(main && overlay);
        ASSERT_FALSE(has_shipped_picture(*main));

        const app::IconEnvironment environment = environment_for(app, kShippedResources);
        ASSERT_EQ(app::set_app_icon("classic", environment), base::Result<bool>(true));
        // Scheduled, not done: the switch waits for the main loop.
        EXPECT_FALSE(has_shipped_picture(*main));
        // The switch happens only while the main loop turns, so the test pumps it until both
        // windows have changed.
        ASSERT_TRUE(support::pump_until([&] { return has_shipped_picture(*main) && has_shipped_picture(*overlay); }));
        EXPECT_EQ(gdk_pixbuf_get_width(icon_of(*main)), 256);
        EXPECT_EQ(gdk_pixbuf_get_height(icon_of(*overlay)), 256);

        // Both shipped pictures are 256 pixels wide, so size cannot tell chip from classic; the
        // second switch is recognised by the icon pointer changing.
        GdkPixbuf* classic = icon_of(*main);
        ASSERT_EQ(app::set_app_icon("chip", environment), base::Result<bool>(true));
        ASSERT_TRUE(support::pump_until([&] { return icon_of(*main) != classic; }));
    });
    EXPECT_EQ(status, 0);
}

TEST_F(DockIconSwitch, AFileThatIsNotAPictureIsLoggedAndChangesNothing) {
    const fs::path bogus =
        dir_.write("Resources/icons/dock/midnight.png", "<html>not a picture</html>");
    const int status = support::run_application("dock-icon", [&](shell::Application& app) {
        auto main = app.create_window(support::window_entry("main"));
        ASSERT_TRUE(main);
        // Switches to a good picture first, so that the later check shows a chosen icon surviving
        // the failure, not merely the starting one.
        ASSERT_EQ(app::set_app_icon("hologram", environment_for(app, kShippedResources)),
                  base::Result<bool>(true));
        ASSERT_TRUE(support::pump_until([&] { return has_shipped_picture(*main); }));
        GdkPixbuf* before = icon_of(*main);

        // The command has answered before the picture is ever read.
        EXPECT_EQ(app::set_app_icon("midnight", environment_for(app, dir_ / "Resources")),
                  base::Result<bool>(true));
        const std::string expected = "[dock-icon][WARN] failed loading image: " + bogus.string();
        // The warning proves that the load was tried and failed. Comparing icons before it appears
        // would pass simply because nothing had happened yet.
        ASSERT_TRUE(support::pump_until([&] {
            return log_text().find(expected) != std::string::npos;
        })) << log_text();
        EXPECT_EQ(icon_of(*main), before);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(DockIconSwitch, ANamedPipeInPlaceOfThePictureIsRefusedWithoutHoldingTheLoop) {
    const fs::path pipe = dir_ / "Resources/icons/dock/chip.png";
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that just
    // opened this path would freeze the main loop.
    support::make_named_pipe(pipe);
    const int status = support::run_application("dock-icon", [&](shell::Application& app) {
        auto main = app.create_window(support::window_entry("main"));
        ASSERT_TRUE(main);
        GdkPixbuf* before = icon_of(*main);

        // Set up before the switch is requested, so that it covers the whole load; released()
        // turning true is taken to mean that the main thread got stuck on the pipe.
        const support::PipeRelease release(pipe);
        EXPECT_EQ(app::set_app_icon("chip", environment_for(app, dir_ / "Resources")), base::Result<bool>(true));
        const std::string expected = "[dock-icon][WARN] failed loading image: " + pipe.string();
        ASSERT_TRUE(support::pump_until([&] { return log_text().find(expected) != std::string::npos; })) << log_text();
        EXPECT_FALSE(release.released()) << "the main thread waited on the named pipe";
        EXPECT_EQ(icon_of(*main), before);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(DockIconSwitch, TheSwitchDoesNothingOffTheMainThread) {
    const int status = support::run_application("dock-icon", [&](shell::Application& app) {
        auto main = app.create_window(support::window_entry("main"));
        ASSERT_TRUE(main);
        GdkPixbuf* before = icon_of(*main);
        // The main thread sits in join() meanwhile and runs no loop, so the call has to return by
        // itself; one that waited for the main loop would hang here.
        std::thread([&] {
            app::apply_app_icon_on_main(app, kShippedResources / "icons/dock/classic.png");
        }).join();
        // Gives anything the call might have queued a chance to run; without this, a switch that
        // was merely postponed would go unnoticed. No change is expected, so there is no condition
        // to wait for.
        support::pump_a_little();
        EXPECT_EQ(icon_of(*main), before);
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
