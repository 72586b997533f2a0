// The tray icon on a real application: what the indicator hands a tray host (menu, title,
// label, image file), how the page's reports and the updater's changes reach the GTK menu,
// and a session bus without any tray host, as on a desktop that has none.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/tray_menu.h"
#include "base/log.h"
#include "shell/gtk/tray_indicator.h"
#include "shell/main_thread.h"
#include "shell/tray.h"
#include "support/log_capture.h"
#include "support/application_harness.h"
#include "support/temp_dir.h"
#include "update/update_state.h"

namespace {

namespace fs = std::filesystem;
using support::pump_until;

// One row of the GTK menu as a tray host receives it.
struct Row {
    std::string label;  // empty for a separator
    bool sensitive = false;
    bool separator = false;

    // Comparing all three fields lets a test check a whole menu with one EXPECT_EQ on two vectors.
    friend bool operator==(const Row&, const Row&) = default;
};

// Gives a failed comparison readable rows: {"Status: Healthy", false, false} prints as "Status:
// Healthy" (disabled), and a separator prints as --- whatever its other fields hold.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << (row.separator ? "---" : "\"" + row.label + "\"" + (row.sensitive ? "" : " (disabled)"));
}

// Lists the widgets in the order the menu container gives them, which is what the row numbers in
// these tests rest on. The pointers are borrowed from the menu and must not be used once it has
// dropped the items.
std::vector<GtkWidget*> menu_widgets(AppIndicator* indicator) {
    std::vector<GtkWidget*> widgets;
    GList* children = gtk_container_get_children(GTK_CONTAINER(app_indicator_get_menu(indicator)));
    for (GList* child = children; child != nullptr; child = child->next) {
        widgets.push_back(GTK_WIDGET(child->data));
    }
    // Frees only the list cells that gtk_container_get_children allocated. The widgets in them
    // still belong to the menu.
    g_list_free(children);
    return widgets;
}

std::vector<Row> menu_rows(AppIndicator* indicator) {
    std::vector<Row> rows;
    for (GtkWidget* widget : menu_widgets(indicator)) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
            // A separator is also a menu item with a sensitivity of its own. That is not read:
            // each separator becomes the same row, so the expected tables can write {"", false,
            // true}.
            rows.push_back({.label = "", .sensitive = false, .separator = true});
        } else {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
            // GTK may return null for an item without a label, and a std::string must not be built
            // from null, so null becomes an empty text.
            rows.push_back({.label = label != nullptr ? label : "",
                            .sensitive = gtk_widget_get_sensitive(widget) != FALSE,
                            .separator = false});
        }
    }
    return rows;
}

// Row n of the menu, counted from 1 as the menu's table counts them.
Row row(AppIndicator* indicator, std::size_t n) { return menu_rows(indicator).at(n - 1); }

// Null and the empty string both count as no label, so a test need not know which of the two the
// indicator uses after a label has been taken away.
std::optional<std::string> label_of(AppIndicator* indicator) {
    const char* label = app_indicator_get_label(indicator);
    return label != nullptr && *label != '\0' ? std::optional<std::string>(label) : std::nullopt;
}

struct Recorded {
    std::vector<std::string> calls;
};

// Builds a setup whose actions write a word into `recorded` instead of doing anything. Each action
// holds its own shared pointer, so the record stays alive as long as the tray keeps an action.
app::TraySetup tray_setup(const std::shared_ptr<Recorded>& recorded) {
    app::TraySetup setup;
    setup.display_name = "Kestrova";
    setup.version_text = "0.3.10";
    setup.actions = {
        .show_main_window = [recorded] { recorded->calls.emplace_back("show"); },
        .queue_action =
            [recorded](app::DesktopAction action) {
                // Queued actions are recorded by the "type" of their JSON form, so New Session
                // appears as "new-session" and Settings as "open-settings" next to the fixed words
                // of the other actions.
                recorded->calls.push_back(app::to_json(action)["type"].get<std::string>());
            },
        .toggle_avatar = [recorded] { recorded->calls.emplace_back("avatar"); },
        .restart_for_update = [recorded] { recorded->calls.emplace_back("restart"); },
        .quit = [recorded] { recorded->calls.emplace_back("quit"); },
    };
    return setup;
}

// Looks up the state that setup_tray_icon registered under the tray menu key. It gives nullptr
// when nothing is registered, so callers check for that before they dereference it.
std::shared_ptr<app::TrayMenuState> tray_state(shell::Application& app) {
    auto state = app.state().get<app::TrayMenuState>(app::kTrayMenuKey, "set_tray_status");
    return state ? *state : nullptr;
}

// Options for creating an icon directly, without setup_tray_icon, so that a test can choose the id
// and the menu items. The image is the program's real one, which keeps a bad image from being the
// reason for a refusal.
shell::TrayIconOptions icon_options(std::string id, std::vector<shell::TrayMenuEntry> menu) {
    const auto png = app::tray_icon_png();
    return {.id = std::move(id),
            .image_png = {png.begin(), png.end()},
            .image_is_template = false,
            .menu = std::move(menu),
            .tooltip = "",
            .title = std::nullopt,
            .on_menu_event = {}};
}

// The mask drops the file type and keeps the permission bits along with set-user-id, set-group-id
// and sticky, so a stray special bit fails the comparison too. A path that cannot be read gives 0,
// which matches neither 0600 nor 0700.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Logging to a private file, put back afterwards.
class TrayGtk : public ::testing::Test {
protected:
    std::string log_text() { return log_.text(); }

    support::TempDir dir_;
    std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();

private:
    // Constructed with the fixture and destroyed with it, so each test reads the log of its own
    // run.
    support::LogCapture log_;
};

// Counts occurrences, overlapping ones included, because the search moves on by one character:
// "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(TrayGtk, FreshTrayShowsNameVersionHealthyStatusAndNoTitle) {
    // Declared outside the application's run so that the folder can be looked for again once the
    // application is gone.
    fs::path image_folder;
    const int status = support::run_application("tray", [&](shell::Application& app) {
        const auto setup = app::setup_tray_icon(app, tray_setup(recorded_));
        ASSERT_TRUE(setup) << setup.error();
        ASSERT_NE(tray_state(app), nullptr);
        const auto icon = shell::find_tray_icon(app, "trelk-code");
        ASSERT_TRUE(icon);
        AppIndicator* indicator = shell::gtk::tray_indicator(*icon);
        ASSERT_NE(indicator, nullptr);

        // Each row gives label, sensitive and separator. The two information lines and the restart
        // item start disabled, the last because no update is ready yet. The other tests address
        // these rows by number, so a new row here shifts the numbers they use.
        const std::vector<Row> expected = {
            {"Kestrova v0.3.10", true, false},
            {"Status: Healthy", false, false},
            {"", false, true},
            {"Restart to Update", false, false},
            {"", false, true},
            {"New Session", true, false},
            {"0 sessions running", false, false},
            {"", false, true},
            {"Settings", true, false},
            {"Show/Hide Avatar", true, false},
            {"", false, true},
            {"Quit", true, false},
        };
        EXPECT_EQ(menu_rows(indicator), expected);

        EXPECT_STREQ(app_indicator_get_id(indicator), "trelk-code");
        EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
        EXPECT_STREQ(app_indicator_get_title(indicator), "Kestrova");
        EXPECT_EQ(label_of(indicator), std::nullopt);
        EXPECT_EQ(icon->tooltip(), "Kestrova");
        EXPECT_EQ(icon->title(), std::nullopt);
        EXPECT_TRUE(icon->image_is_template());

        // The host reads the embedded image from a file only this user can reach.
        image_folder = app_indicator_get_icon_theme_path(indicator);
        // The indicator holds a folder and an icon name without its extension. A tray host joins
        // them in the same way, so this reads the very file the host would show.
        const fs::path image = image_folder / (std::string(app_indicator_get_icon(indicator)) + ".png");
        std::ifstream in(image, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const auto embedded = app::tray_icon_png();
        // The form of std::equal with four iterators compares lengths as well. A missing or
        // cut-off file, which reads as fewer bytes, therefore fails instead of matching as a
        // prefix.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), embedded.begin(), embedded.end()));
        EXPECT_EQ(permissions(image), 0600U);
        EXPECT_EQ(permissions(image_folder), 0700U);

        // No tray host runs on this bus: that is logged once and the program goes on.
        EXPECT_TRUE(pump_until([&] { return log_text().find("no tray host") != std::string::npos; }));
        // Runs the loop a little longer after the first message has appeared, so that a repeated
        // one has time to arrive before the count is taken.
        support::pump_a_little();
        EXPECT_EQ(count_of(log_text(), "no tray host"), 1U);
    });
    EXPECT_EQ(status, 0);
    // The private image goes with the application.
    EXPECT_FALSE(image_folder.empty());
    // An empty path does not exist either, so this check means something only together with the
    // one before it, which shows that the folder was really recorded.
    EXPECT_FALSE(fs::exists(image_folder));
}

TEST_F(TrayGtk, ReportsAndUpdateChangesReachTheMenuAndTheIcon) {
    const int status = support::run_application("tray", [&](shell::Application& app) {
        ASSERT_TRUE(app::setup_tray_icon(app, tray_setup(recorded_)));
        const auto tray = tray_state(app);
        ASSERT_NE(tray, nullptr);
        // Taken once and used for the whole test, so each change has to reach this same indicator
        // rather than a replacement.
        AppIndicator* indicator = shell::gtk::tray_indicator(*shell::find_tray_icon(app, "trelk-code"));
        update::UpdateState updates;

        // Reports an unhealthy hub and two sessions. The call is made on the main thread, and the
        // rows are read straight after it without running the loop, so the menu must have changed
        // by the time it returns.
        auto reported = app::set_tray_status(*tray, updates, app::tray_icon_finder(app), "Kestrova", false, 2);
        ASSERT_TRUE(reported) << reported.error();
        EXPECT_EQ(row(indicator, 2), (Row{"Status: Hub Disconnected", false, false}));
        EXPECT_EQ(row(indicator, 7), (Row{"2 sessions running", false, false}));
        // The tooltip-like title spells the count out after the name, while the label beside the
        // icon is the bare number.
        EXPECT_STREQ(app_indicator_get_title(indicator), "Kestrova \u2014 2 sessions running");
        EXPECT_EQ(label_of(indicator), "2");

        // Changing the update state does not touch the menu by itself, and the next report carries
        // it there. The hub is still reported as disconnected, so this also shows that a download
        // takes precedence on the status line.
        updates.replace_status(update::UpdatePhase::downloading, "0.4.0", std::nullopt);
        ASSERT_TRUE(app::set_tray_status(*tray, updates, app::tray_icon_finder(app), "Kestrova", false, 2));
        EXPECT_EQ(row(indicator, 2).label, "Status: Downloading Update");

        // Back to idle through the updater alone: the last reported hub health shows again.
        updates.replace_status(update::UpdatePhase::idle, std::nullopt, std::nullopt);
        // No health is passed here. The text "Hub Disconnected" can only come from the value the
        // tray state kept from the last report.
        app::apply_update_status_to_tray(*tray, updates.snapshot());
        EXPECT_EQ(row(indicator, 2).label, "Status: Hub Disconnected");

        // The updater runs on other threads; the menu follows on the main thread.
        std::thread updater([&] {
            updates.replace_status(update::UpdatePhase::ready, "0.4.0", std::nullopt);
            app::apply_update_status_to_tray(*tray, updates.snapshot());
        });
        // The main thread is blocked in this join and runs no events. The updater's call must
        // therefore hand its change over and return, since waiting for the main thread to apply it
        // would deadlock.
        updater.join();
        // The menu is read afresh on each try, because the change arrives only when the loop runs.
        // The item gains the version and becomes enabled together.
        EXPECT_TRUE(pump_until([&] { return row(indicator, 4) == Row{"Restart to Update (0.4.0)", true, false}; }))
            << row(indicator, 4);
        EXPECT_EQ(row(indicator, 2).label, "Status: Update Available");

        // No sessions: the count line says so and the title beside the icon goes away.
        ASSERT_TRUE(app::set_tray_status(*tray, updates, app::tray_icon_finder(app), "Kestrova", true, 0));
        EXPECT_EQ(row(indicator, 7).label, "0 sessions running");
        EXPECT_STREQ(app_indicator_get_title(indicator), "Kestrova");
        EXPECT_EQ(label_of(indicator), std::nullopt);
        // A session report leaves the restart item as the updater set it: enabled, with the
        // version in its text.
        EXPECT_EQ(row(indicator, 4), (Row{"Restart to Update (0.4.0)", true, false}));
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TrayGtk, ChoosingAnItemRunsItsAction) {
    const int status = support::run_application("tray", [&](shell::Application& app) {
        ASSERT_TRUE(app::setup_tray_icon(app, tray_setup(recorded_)));
        AppIndicator* indicator = shell::gtk::tray_indicator(*shell::find_tray_icon(app, "trelk-code"));
        // The row order is also the order of activation, and so the order expected in the record
        // below.
        const std::vector<GtkWidget*> widgets = menu_widgets(indicator);
        ASSERT_EQ(widgets.size(), 12U);
        // Rows 1 to 12 in turn, separators and information lines included.
        for (GtkWidget* widget : widgets) {
            if (!GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
                gtk_menu_item_activate(GTK_MENU_ITEM(widget));
            }
        }
        // Six of the twelve rows leave a word. The two information lines are activated and record
        // nothing. "restart" is there although its row is disabled in a fresh tray, because
        // gtk_menu_item_activate emits the signal without looking at the sensitivity.
        EXPECT_EQ(recorded_->calls, (std::vector<std::string>{"show", "restart", "new-session", "open-settings",
                                                              "avatar", "quit"}));
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TrayGtk, AnIconTheTrayRefusesIsLoggedAndTheProgramRunsOnWithoutIt) {
    const int status = support::run_application("tray", [&](shell::Application& app) {
        app::TraySetup broken = tray_setup(recorded_);
        // Static, so the bytes outlast the setup that refers to them.
        static constexpr std::uint8_t kNotAnImage[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
        broken.image_png = kNotAnImage;
        const auto set_up = app::setup_tray_icon(app, std::move(broken));
        // A refused icon is not a failed setup: the call succeeds and the reason goes to the log,
        // exactly once.
        ASSERT_TRUE(set_up) << set_up.error();
        EXPECT_EQ(count_of(log_text(), "[tray][ERROR] the tray icon is not shown: the tray icon image could not be decoded: "), 1u)
            << log_text();
        EXPECT_FALSE(shell::find_tray_icon(app, "trelk-code"));

        // The page's reports and the updater's changes are still kept, for nobody to see.
        const auto tray = tray_state(app);
        ASSERT_NE(tray, nullptr);
        update::UpdateState updates;
        const auto reported = app::set_tray_status(*tray, updates, app::tray_icon_finder(app), "Kestrova", false, 3);
        ASSERT_TRUE(reported) << reported.error();
        // There is no indicator to ask, so the texts are read from the items in the tray state,
        // which are updated with or without an icon.
        EXPECT_EQ(tray->status_item.text(), "Status: Hub Disconnected");
        EXPECT_EQ(tray->sessions_item.text(), "3 sessions running");
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TrayGtk, RefusedSetUpRegistersNothing) {
    const int status = support::run_application("tray", [&](shell::Application& app) {
        ASSERT_TRUE(app::setup_tray_icon(app, tray_setup(recorded_)));
        // The second setup meets two refusals. The duplicate icon is only logged, as with a bad
        // image, while the state that is already registered is the error the caller gets.
        const auto again = app::setup_tray_icon(app, tray_setup(recorded_));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "the tray menu state is already registered");
        EXPECT_NE(log_text().find("the tray icon is not shown: a tray icon with id `trelk-code` already exists"),
                  std::string::npos)
            << log_text();

        // Items already shown by the tray cannot join another icon.
        const auto tray = tray_state(app);
        const auto taken = shell::create_tray_icon_on_main(app, icon_options("other", {tray->status_item}));
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(), "tray menu item `" + tray->status_item.id() + "` is already in a menu");

        // Optional, so that the result can be made on the worker and read here after the join. It
        // also tells a worker that stored nothing apart from one that stored an error.
        std::optional<base::Result<shell::TrayIcon>> off_main;
        std::thread worker([&] { off_main = shell::create_tray_icon_on_main(app, icon_options("elsewhere", {})); });
        worker.join();
        ASSERT_TRUE(off_main && !*off_main);
        EXPECT_EQ(off_main->error(), "tray icon `elsewhere` must be created on the main thread");
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TrayGtk, ReportAfterTheLoopEndedFailsWithTheTraysOwnMessage) {
    // Creates and runs the application by hand, because it has to stay alive after its loop has
    // ended.
    auto created = shell::Application::create({support::unique_identifier("tray"), {"kestrova"}});
    ASSERT_TRUE(created) << created.error();
    shell::Application& app = **created;
    std::shared_ptr<app::TrayMenuState> tray;
    const int status = app.run(
        [&](shell::Application& running) -> base::Status {
            if (auto setup = app::setup_tray_icon(running, tray_setup(recorded_)); !setup) {
                return setup;
            }
            // Kept outside the callback, so the tray state can still be reached when run() has
            // returned.
            tray = tray_state(running);
            running.exit(0);
            return {};
        },
        nullptr);
    ASSERT_EQ(status, 0);
    ASSERT_NE(tray, nullptr);

    // The icon is still there, but no main loop is left to change it.
    update::UpdateState updates;
    base::Status reported;
    // The report comes from another thread, so it depends on the main loop to change the menu.
    // With the loop over it has to fail at once: if it waited for its turn, the join below would
    // never return.
    std::thread page([&] { reported = app::set_tray_status(*tray, updates, app::tray_icon_finder(app), "Kestrova", true, 1); });
    page.join();
    ASSERT_FALSE(reported);
    EXPECT_EQ(reported.error(), "failed updating tray status: the main loop has ended");
    // The updater's changes fail the same way, without a word to the updater.
    std::thread updater([&] { app::apply_update_status_to_tray(*tray, updates.snapshot()); });
    updater.join();
}

}  // namespace
