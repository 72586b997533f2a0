// Pictures the window shell reads from files (an icon for the application's windows, a window's
// own icon, the About dialog's logo): each is read as a regular file first, so that a named pipe
// in place of the picture is refused at once instead of holding the main loop until something
// writes to it; a real picture still shows.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/application.h"
#include "shell/gtk/window_core.h"
#include "shell/icon_image.h"
#include "shell/menu_bar.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/log_capture.h"
#include "support/menu_widgets.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"
#include "support/window_checks.h"

namespace {

namespace fs = std::filesystem;

using support::pump_until;

// A 24 × 24 PNG at `path`.
fs::path write_png(const fs::path& path) {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 24, 24);
    // A new pixbuf's pixels are uninitialised, so the fill gives the file defined content. The
    // value is read as red, green, blue, alpha: the final 0xff makes it opaque.
    gdk_pixbuf_fill(image, 0x3366ccff);
    const bool saved = gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(image);
    EXPECT_TRUE(saved) << path;
    return path;
}

// No picture counts as width 0, so this can be polled before an icon is set and cannot be mistaken
// for the 24 of write_png.
int width_of(GdkPixbuf* picture) { return picture != nullptr ? gdk_pixbuf_get_width(picture) : 0; }

std::string refusal(const fs::path& pipe) { return "could not read " + pipe.string() + ": not a regular file"; }

class IconFiles : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so dir_ must stay above pipe_, whose path is
    // built from it. The pipe itself is made in the body, when log_ already exists.
    IconFiles() : pipe_(dir_ / "icon.png") { support::make_named_pipe(pipe_); }

    // The captured text is searched afresh on each poll, so a line logged some time after the call
    // that caused it still counts.
    bool logged(const std::string& text) {
        return pump_until([&] { return log_.text().find(text) != std::string::npos; });
    }

    support::TempDir dir_;
    const fs::path pipe_;
    support::LogCapture log_;
};

TEST_F(IconFiles, AnApplicationIconIsReadOnlyFromARegularFile) {
    const auto from_pipe = support::returns_despite_pipe(pipe_, [&] { return shell::load_icon_image(pipe_); });
    ASSERT_FALSE(from_pipe.has_value());
    EXPECT_EQ(from_pipe.error(), refusal(pipe_));

    const auto missing = shell::load_icon_image(dir_ / "missing.png");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "could not read " + (dir_ / "missing.png").string() + ": No such file or directory");
    // This one is a regular file, so what fails is its content; the failure is checked, not its
    // wording.
    const auto not_a_picture = shell::load_icon_image(dir_.write("page.png", "<html>not a picture</html>"));
    EXPECT_FALSE(not_a_picture.has_value());
    EXPECT_TRUE(shell::load_icon_image(write_png(dir_ / "real.png")).has_value());
}

TEST_F(IconFiles, AWindowIconFromANamedPipeIsRefusedAtOnceAndLogged) {
    const int status = support::run_application("icon-file", [&](shell::Application& app) {
        auto window = app.create_window(support::window_entry("main"));
        // A fatal assertion leaves just this lambda, not the test, so the status is still checked
        // after run_application returns.
        ASSERT_TRUE(window.has_value()) << window.error();
        GtkWindow* native = shell::gtk::native_window(*window);
        GdkPixbuf* before = gtk_window_get_icon(native);

        // Set up before the read, so that it is in place should the read block. If released() is
        // still false afterwards, the main thread came through without its help.
        const support::PipeRelease release(pipe_);
        window->set_icon_file(pipe_);
        EXPECT_TRUE(logged("icon of window `main` not changed: " + refusal(pipe_))) << log_.text();
        EXPECT_FALSE(release.released()) << "the main thread waited on the named pipe";
        // Compared after the wait for the log line, so that the refusal has been dealt with when
        // the icon is found unchanged.
        EXPECT_EQ(gtk_window_get_icon(native), before);

        window->set_icon_file(write_png(dir_ / "real.png"));
        EXPECT_TRUE(pump_until([&] { return width_of(gtk_window_get_icon(native)) == 24; }));
    });
    EXPECT_EQ(status, 0);
}

// The About item of a bar whose logo comes from `logo`.
shell::MenuBar bar_with_about(const fs::path& logo) {
    shell::AboutMetadata about;
    about.name = "Kestrova";
    about.icon_path = logo.string();
    // open_about finds the item by these two labels, so they have to change together there and
    // here.
    return shell::MenuBar({shell::Submenu(
        "Kestrova", true,
        {shell::PredefinedItem{.kind = shell::PredefinedKind::about, .text = "About Kestrova", .about = about}})});
}

// Finds the About item through the window's menu bar, activates it and runs the loop until the
// dialog shows. Returns null if the item or the dialog is not found, so callers must check the
// result. The caller also destroys the dialog.
GtkAboutDialog* open_about(const shell::Window& window) {
    GtkWidget* about = nullptr;
    for (GtkWidget* bar : support::children(GTK_WIDGET(shell::gtk::window_layout(window)))) {
        GtkWidget* top = GTK_IS_MENU_BAR(bar) ? support::item_labelled(bar, "Kestrova") : nullptr;
        if (top != nullptr) {
            about = support::item_labelled(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)), "About Kestrova");
        }
    }
    if (about == nullptr) {
        ADD_FAILURE() << "no About item";
        return nullptr;
    }
    gtk_menu_item_activate(GTK_MENU_ITEM(about));
    GtkWidget* dialog = nullptr;
    pump_until([&] { return (dialog = support::shown_toplevel(GTK_TYPE_ABOUT_DIALOG)) != nullptr; });
    return dialog != nullptr ? GTK_ABOUT_DIALOG(dialog) : nullptr;
}

TEST_F(IconFiles, AnAboutLogoFromANamedPipeIsRefusedAtOnceAndTheWindowsIconShown) {
    const int status = support::run_application("about-logo", [&](shell::Application& app) {
        auto window = app.create_window(support::window_entry("main"));
        ASSERT_TRUE(window.has_value()) << window.error();

        ASSERT_TRUE(shell::install_menu_bar(app, "main", bar_with_about(pipe_), {}).has_value());
        const support::PipeRelease release(pipe_);
        GtkAboutDialog* dialog = open_about(*window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(release.released()) << "the main thread waited on the named pipe";
        EXPECT_TRUE(logged("the about dialog shows no logo: " + refusal(pipe_))) << log_.text();
        // Pointers are compared, not pictures: the fallback logo is the very pixbuf the window
        // uses as its icon.
        EXPECT_EQ(gtk_about_dialog_get_logo(dialog), gtk_window_get_icon(shell::gtk::native_window(*window)));
        // open_about looks for a shown dialog by type alone, so this one must go before the second
        // call, which could otherwise return it.
        gtk_widget_destroy(GTK_WIDGET(dialog));

        ASSERT_TRUE(shell::install_menu_bar(app, "main", bar_with_about(write_png(dir_ / "real.png")), {}).has_value());
        dialog = open_about(*window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(width_of(gtk_about_dialog_get_logo(dialog)), 24);
        gtk_widget_destroy(GTK_WIDGET(dialog));
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
