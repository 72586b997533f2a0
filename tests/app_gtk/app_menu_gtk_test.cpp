// The application menu in a real GTK window: the bar above the page with the program's items,
// the zoom and help items queueing their desktop actions (by click and by key), the About
// dialog from the program's metadata, and the shell's own items acting on the window.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_menu.h"
#include "config/app_config.h"
#include "shell/app_pages.h"
#include "shell/gtk/window_core.h"
#include "shell/menu_bar.h"
#include "shell/menu_events.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"
#include "support/menu_widgets.h"
#include "support/window_checks.h"

namespace {

using support::children;
using support::item_labelled;
using support::labels;
using support::mapped;
using support::pump_until;

// Installs menu bars in real windows of a running application and checks them through their GTK
// widgets. The helpers find the bar among the children of the window's layout, reach an item by
// its labels and count the accelerators bound to a key. The fixture's run() creates the window,
// installs the program's menu and waits for the window to be mapped before it calls the test's
// body; chosen actions then collect in queued_. The last two tests call shell::install_menu_bar
// directly, with small bars of their own. Effects that arrive later are awaited by pumping the
// main loop.
std::vector<GtkWidget*> menu_bars_of(const shell::Window& window) {
    std::vector<GtkWidget*> bars;
    for (GtkWidget* child : children(GTK_WIDGET(shell::gtk::window_layout(window)))) {
        if (GTK_IS_MENU_BAR(child)) {
            bars.push_back(child);
        }
    }
    return bars;
}

// The item at `top` → `text` of the window's bar; null when missing.
GtkWidget* menu_item(const shell::Window& window, std::string_view top, std::string_view text) {
    const auto bars = menu_bars_of(window);
    // A missing bar, top item or submenu turns into null and is passed down, so no GTK getter is
    // called on a null widget.
    GtkWidget* submenu_item = bars.empty() ? nullptr : item_labelled(bars.front(), top);
    GtkWidget* submenu = submenu_item ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(submenu_item)) : nullptr;
    return submenu ? item_labelled(submenu, text) : nullptr;
}

// How many widget accelerators of the window answer `key` with `modifiers`.
guint accelerators_for(const shell::Window& window, guint key, GdkModifierType modifiers) {
    guint total = 0;
    // GTK keeps ownership of this list, so it is walked and not freed.
    for (GSList* node = gtk_accel_groups_from_object(G_OBJECT(shell::gtk::native_window(window))); node != nullptr;
         node = node->next) {
        guint found = 0;
        // The query writes the number of matching entries in this one group, and the sum covers
        // all groups attached to the window. The returned entries belong to the group and are
        // ignored.
        gtk_accel_group_query(GTK_ACCEL_GROUP(node->data), key, modifiers, &found);
        total += found;
    }
    return total;
}

// Gives null until a dialog is shown, which lets tests use it as the condition to pump for.
GtkAboutDialog* open_about_dialog() {
    GtkWidget* dialog = support::shown_toplevel(GTK_TYPE_ABOUT_DIALOG);
    return dialog != nullptr ? GTK_ABOUT_DIALOG(dialog) : nullptr;
}

int about_dialog_count() {
    int count = 0;
    // GTK lists hidden toplevels as well, so a count of zero means the dialog was destroyed and
    // not merely hidden.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* node = toplevels; node != nullptr; node = node->next) {
        count += GTK_IS_ABOUT_DIALOG(node->data) ? 1 : 0;
    }
    // Only the list itself belongs to the caller; the windows in it carry no extra reference.
    g_list_free(toplevels);
    return count;
}

// A running application whose main window shows a page and the program's menu; the actions
// the menu queues are recorded as JSON text.
class ProgramMenu : public ::testing::Test {
protected:
    // A failed ASSERT in the setup leaves only the inner lambda: the body is then skipped, the
    // failure is recorded, and the application's exit status is still returned.
    int run(const std::function<void(shell::Application&, const shell::Window&)>& body,
            const support::RunHooks& hooks = {}) {
        return support::run_application(
            "menu",
            [&](shell::Application& app) {
                auto pages = support::create_app_pages(app, "<!doctype html><title>menu</title><p>Kestrova</p>");
                ASSERT_TRUE(pages) << pages.error();
                auto window = (*pages)->create_window_on_main(support::window_entry("main"), {});
                ASSERT_TRUE(window.has_value()) << window.error();
                // Actions are turned into text as they arrive, so tests can compare both their
                // order and their number with plain strings.
                const auto installed = app::setup_application_menu(app, config::app_config(), [this](app::DesktopAction a) {
                    queued_.push_back(app::to_json(a).dump());
                });
                ASSERT_TRUE(installed.has_value()) << installed.error();
                // GTK activates a menu item's accelerator only while the bar is viewable, so
                // bodies that press keys depend on this wait.
                ASSERT_TRUE(pump_until([&] { return mapped(*window); }));
                body(app, *window);
            },
            hooks);
    }

    std::vector<std::string> queued_;
};

TEST_F(ProgramMenu, SitsAboveThePageWithTheProgramsMenus) {
    const int status = run([&](shell::Application&, const shell::Window& window) {
        const auto bars = menu_bars_of(window);
        ASSERT_EQ(bars.size(), 1u);
        // The vectors are compared in order and in full, so a moved, extra or missing menu fails.
        // In the submenu lists below, "-" marks a separator.
        EXPECT_EQ(labels(bars.front()), (std::vector<std::string>{"Kestrova", "Edit", "View", "Window", "Help"}));
        const auto submenu = [&](const char* top) {
            return labels(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item_labelled(bars.front(), top))));
        };
        // Hide Others and Show All have no counterpart here, and leave no doubled separator.
        EXPECT_EQ(submenu("Kestrova"),
                  (std::vector<std::string>{"About Kestrova", "-", "Hide Kestrova", "-", "Quit Kestrova"}));
        EXPECT_EQ(submenu("View"),
                  (std::vector<std::string>{"Zoom In", "Zoom Out", "Actual Size", "-", "Toggle Full Screen"}));
        EXPECT_EQ(submenu("Help"),
                  (std::vector<std::string>{"Walkthroughs\u2026", "Send Feedback or Report a Bug\u2026"}));

        // The page fills the rest of the window, below the bar.
        GtkWidget* page = shell::gtk::content(window);
        ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(page));
        // A GTK 3 widget that has not been laid out yet reports a height of 1, so a larger value
        // shows that the allocations read below are real.
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(page) > 1; }));
        GtkAllocation bar_box{};
        GtkAllocation page_box{};
        gtk_widget_get_allocation(bars.front(), &bar_box);
        gtk_widget_get_allocation(page, &page_box);
        EXPECT_GT(bar_box.height, 1);
        // With a bar at y 0 that is 30 high, for example, the page has to start at 30 or lower.
        EXPECT_GE(page_box.y, bar_box.y + bar_box.height);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ProgramMenu, ChoosingAnAddedItemQueuesItsActionOnceAndAShellItemNothing) {
    const int status = run([&](shell::Application& app, const shell::Window& window) {
        // The application's own menu-event handlers see the bar's items too, after the bar's.
        std::vector<std::string> seen;
        // Each entry begins with the queue's length at the moment the handler ran. "1" for the
        // first item proves that its action was already queued; "0" would mean this handler had
        // run before the bar's.
        shell::add_menu_event_handler(app, [&](std::string_view id) {
            seen.push_back(std::to_string(queued_.size()) + " " + std::string(id));
        });
        GtkWidget* zoom_out = menu_item(window, "View", "Zoom Out");
        ASSERT_NE(zoom_out, nullptr);
        // Activation emits the item's signal before it returns, so the queue is checked without
        // pumping.
        gtk_menu_item_activate(GTK_MENU_ITEM(zoom_out));
        EXPECT_EQ(queued_, (std::vector<std::string>{R"({"type":"zoom-out"})"}));

        gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(window, "Help", "Send Feedback or Report a Bug\u2026")));
        EXPECT_EQ(queued_.back(), R"({"type":"open-feedback"})");
        EXPECT_EQ(seen, (std::vector<std::string>{"1 " + std::string(app::kZoomOutItemId),
                                                  "2 " + std::string(app::kFeedbackItemId)}));

        // Hide acts on the window itself and queues nothing.
        queued_.clear();
        gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(window, "Kestrova", "Hide Kestrova")));
        // Hiding may take effect later, so the window's state is awaited before the queue is
        // checked for staying empty.
        EXPECT_TRUE(pump_until([&] { return !window.is_visible(); }));
        EXPECT_TRUE(queued_.empty());
        // Still the two entries from before: choosing Hide does not reach the application's
        // handlers either.
        EXPECT_EQ(seen.size(), 2u);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ProgramMenu, ZoomKeysReachTheirItems) {
    const int status = run([&](shell::Application&, const shell::Window& window) {
        struct Chord {
            guint key;
            const char* action;
        };
        // Zoom In answers Control with "+" and, without Shift, "=".
        const Chord chords[] = {
            {GDK_KEY_minus, R"({"type":"zoom-out"})"},
            {GDK_KEY_0, R"({"type":"zoom-reset"})"},
            {GDK_KEY_plus, R"({"type":"zoom-in"})"},
            {GDK_KEY_equal, R"({"type":"zoom-in"})"},
        };
        for (const auto& chord : chords) {
            // Exactly one match rules out both a missing key and one bound twice, for example by
            // two items or by a leftover bar.
            EXPECT_EQ(accelerators_for(window, chord.key, GDK_CONTROL_MASK), 1u) << gdk_keyval_name(chord.key);
            // Emptied for each chord, so the comparison below sees only what this key queued.
            queued_.clear();
            // Activates through the window's accelerator groups without a synthetic key event, and
            // returns true only if an accelerator handled the key.
            EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(shell::gtk::native_window(window)), chord.key,
                                                  GDK_CONTROL_MASK));
            EXPECT_EQ(queued_, (std::vector<std::string>{chord.action})) << gdk_keyval_name(chord.key);
        }
        // The page keeps the editing keys (a terminal in it needs Ctrl+C).
        EXPECT_EQ(accelerators_for(window, GDK_KEY_c, GDK_CONTROL_MASK), 0u);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ProgramMenu, AboutShowsTheDisplayNameAndVersionOnce) {
    const int status = run([&](shell::Application&, const shell::Window& window) {
        GtkWidget* about = menu_item(window, "Kestrova", "About Kestrova");
        ASSERT_NE(about, nullptr);
        gtk_menu_item_activate(GTK_MENU_ITEM(about));
        ASSERT_TRUE(pump_until([] { return open_about_dialog() != nullptr; }));
        GtkAboutDialog* dialog = open_about_dialog();
        EXPECT_STREQ(gtk_about_dialog_get_program_name(dialog), "Kestrova");
        EXPECT_STREQ(gtk_about_dialog_get_version(dialog), "0.3.10");
        // The configuration names no publisher and no copyright.
        EXPECT_EQ(gtk_about_dialog_get_authors(dialog), nullptr);
        EXPECT_EQ(gtk_about_dialog_get_copyright(dialog), nullptr);
        // Being transient for the main window ties the dialog to the window whose menu opened it.
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), shell::gtk::native_window(window));

        // Chosen again while the dialog is still open: the count has to stay at one.
        gtk_menu_item_activate(GTK_MENU_ITEM(about));
        EXPECT_EQ(about_dialog_count(), 1);
        // This is the response GTK gives when the user closes the dialog's window. The dialog is
        // destroyed as a result, so the pointer must not be used after the wait below.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
        EXPECT_TRUE(pump_until([] { return about_dialog_count() == 0; }));
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ProgramMenu, CloseWindowIsACloseRequestTheProgramCanRefuse) {
    // Declared outside run() because the window-event handler holds a reference to it for as long
    // as the application runs.
    int close_requests = 0;
    const support::RunHooks hooks{
        .before_run =
            [&](shell::Application& app) {
                // Registered before the run starts, so the handler is in place before the fixture
                // creates its window.
                app.on_window_event([&](const shell::Window&, shell::WindowEvent& event) {
                    if (event.kind() == shell::WindowEventKind::close_requested) {
                        ++close_requests;
                        event.prevent_close();
                    }
                });
            },
        .on_run_event = {},
    };
    const int status = run(
        [&](shell::Application&, const shell::Window& window) {
            gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(window, "Window", "Close Window")));
            // The request has to arrive before the next check means anything, since the window
            // would also be alive if nothing had happened yet.
            EXPECT_TRUE(pump_until([&] { return close_requests == 1; }));
            EXPECT_TRUE(window.is_alive());
        },
        hooks);
    EXPECT_EQ(status, 0);
}

// ---- installing a bar ----

TEST(MenuBarInstall, ReplacesTheEarlierBarAndItsKeys) {
    const int status = support::run_application("menu-install", [&](shell::Application& app) {
        auto window = app.create_window(support::window_entry("tools"));
        ASSERT_TRUE(window.has_value()) << window.error();
        std::vector<std::string> chosen;
        const auto record = [&](std::string_view id) { chosen.emplace_back(id); };
        // Both bars carry the same labels, so only the id and the accelerator tell which of them
        // is in place.
        const auto bar = [](const char* id, const char* accelerator) {
            return shell::MenuBar({shell::Submenu(
                "Tools", true, {shell::MenuItem{.id = id, .text = "Run", .enabled = true, .accelerator = accelerator}})});
        };
        ASSERT_TRUE(shell::install_menu_bar(app, "tools", bar("first", "CmdOrCtrl+R"), record).has_value());
        ASSERT_TRUE(shell::install_menu_bar(app, "tools", bar("second", "Alt+Shift+F5"), record).has_value());

        EXPECT_EQ(menu_bars_of(*window).size(), 1u);
        // CmdOrCtrl stands for Control here, so a leftover key of the first bar would be counted
        // as one.
        EXPECT_EQ(accelerators_for(*window, GDK_KEY_r, GDK_CONTROL_MASK), 0u);
        // Alt is GDK_MOD1_MASK. The cast is needed because combining two flags of a C enum yields
        // an integer in C++.
        EXPECT_EQ(accelerators_for(*window, GDK_KEY_F5, static_cast<GdkModifierType>(GDK_MOD1_MASK | GDK_SHIFT_MASK)),
                  1u);
        gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(*window, "Tools", "Run")));
        // One entry, from the second bar: the first bar's item no longer answers, although the
        // same handler was given to both.
        EXPECT_EQ(chosen, (std::vector<std::string>{"second"}));
    });
    EXPECT_EQ(status, 0);
}

TEST(MenuBarInstall, FailsForAMissingWindowOrAnUnreadableKeyAndInstallsNothing) {
    const int status = support::run_application("menu-refused", [&](shell::Application& app) {
        auto window = app.create_window(support::window_entry("tools"));
        ASSERT_TRUE(window.has_value()) << window.error();
        const auto with_key = [](const char* accelerator) {
            return shell::MenuBar({shell::Submenu(
                "Tools", true, {shell::MenuItem{.id = "run", .text = "Run", .enabled = true, .accelerator = accelerator}})});
        };

        // The label is the only thing wrong here, since Ctrl+R is readable, so the error can come
        // only from the missing window.
        auto missing = shell::install_menu_bar(app, "elsewhere", with_key("Ctrl+R"), {});
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), "no window labelled `elsewhere` to show the menu bar in");

        // Among these are an unknown key name, an unknown modifier, "Ctrl+" with no key after the
        // plus, and "Ctrl++R" with an empty part between the two pluses.
        for (const char* key : {"CmdOrCtrl+Nonsense", "Hyper+R", "Ctrl+", "", "Ctrl++R"}) {
            auto refused = shell::install_menu_bar(app, "tools", with_key(key), {});
            ASSERT_FALSE(refused.has_value()) << key;
            // The message names the item's id and quotes the accelerator exactly as given.
            EXPECT_EQ(refused.error(), "menu item `run`: unreadable menu accelerator \"" + std::string(key) + "\"");
        }
        // Checked after all the refusals, so a bar left behind by any one of them would show up
        // here.
        EXPECT_TRUE(menu_bars_of(*window).empty());
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
