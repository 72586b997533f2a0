// The avatar overlay with the real interface page, real windows and the program's commands:
// the window's attributes and place beside the main window, the page's drawing of the chosen
// avatar, its page loaded only once the window is first shown, and every way of showing and
// hiding it, with the selection file after each.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/avatar_services.h"
#include "app/main_window.h"
#include "app/setup.h"
#include "app/tray_menu.h"
#include "config/access_grants.h"
#include "config/app_config.h"
#include "config/embedded_ui.h"
#include "desktop/avatar_placement.h"
#include "desktop/avatars.h"
#include "desktop/desktop_commands.h"
#include "shell/app_pages.h"
#include "shell/command_table.h"
#include "shell/gtk/native_window.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/held_write_turn.h"
#include "support/page_calls.h"
#include "support/temp_dir.h"
#include "support/window_checks.h"

namespace {

namespace fs = std::filesystem;
using support::await_invoke;
using support::call_js;
using support::invoke;
using support::settled;
using support::view_of;
using support::wait_for_js;

// The application's pages with the desktop commands behind them, the real main window, and
// the program's avatar services on top.
struct Scene {
    app::Program program;
    shell::Window main;
};

base::Result<std::unique_ptr<Scene>> open_scene(shell::Application& app, const fs::path& data_home) {
    const config::AppConfig& config = config::app_config();
    auto table = std::make_shared<shell::commands::CommandTable>();
    desktop::DesktopCommandServices services;
    services.avatars_root = desktop::avatars_root(data_home);
    services.show_main_window = [&app] { app::show_main_window(app); };
    table->add(desktop::desktop_command_rows(std::move(services)));
    shell::AppPagesOptions options;
    options.assets = std::make_shared<const config::EmbeddedUi>();
    options.policy = {.directives = config.csp, .unmodified_directives = config.dangerous_disable_asset_csp_modification};
    options.access = std::make_shared<const shell::AccessControl>(config::make_access_control());
    options.commands = std::move(table);
    auto pages = shell::AppPages::create_on_main(app, std::move(options));
    if (!pages) {
        return base::fail(pages.error());
    }
    auto main = app::create_main_window(**pages, config, {});
    if (!main) {
        return base::fail(main.error());
    }
    auto scene = std::make_unique<Scene>(Scene{.program = {}, .main = *main});
    scene->program.data_home = data_home;
    scene->program.pages = std::move(*pages);
    scene->program.page_events = scene->program.pages->event_relay();
    app::add_avatar_services(app, scene->program);
    return scene;
}

nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

// A custom avatar "own" in the avatars folder, its sprite sheet in the file `sprite`.
void add_own_avatar(const support::TempDir& home, const std::string& sprite, const std::string& bytes) {
    home.write("avatars/own/avatar.json", R"({"id": "own", "displayName": "Own", "description": "mine", )"
                                          R"("spriteVersionNumber": 2, "spritesheetPath": ")" +
                                              sprite + R"("})");
    home.write("avatars/own/" + sprite, bytes);
}

// Builds the overlay of `scene`; its window, or none with the test failed.
std::optional<shell::Window> build_overlay(shell::Application& app, Scene& scene) {
    if (auto built = scene.program.services.setup_avatar_overlay(app); !built) {
        ADD_FAILURE() << built.error();
        return std::nullopt;
    }
    auto overlay = app.window("avatar-overlay");
    if (!overlay) {
        ADD_FAILURE() << "no overlay window";
    }
    return overlay;
}

std::string selection(bool enabled, const std::string& id) {
    return "{\n  \"id\": \"" + id + "\",\n  \"enabled\": " + (enabled ? "true" : "false") + "\n}\n";
}

// How long a page of the interface may take to load and run on a busy machine.
constexpr std::chrono::seconds kPageLoad{30};

// The overlay page is loaded, has drawn its avatar and listens to its events. The page loads
// once the main window's has first painted, which the program waits for up to
// kLongestFirstPaintWait; its own load comes on top.
bool overlay_ready(WebKitWebView* view) {
    return wait_for_js(view,
                       "window.__KESTROVA_AVATAR__ && window.__KESTROVA_AVATAR__.listening && "
                       "window.__KESTROVA_AVATAR__.selected",
                       shell::kLongestFirstPaintWait + kPageLoad);
}

// Room for the waits above and the rest of a scene.
support::RunHooks long_run() { return {.before_run = {}, .on_run_event = {}, .watchdog_seconds = 120}; }

constexpr shell::PhysicalSize kOverlaySize{360, 300};

TEST(AvatarOverlay, AFloatingSeeThroughWindowBesideTheMainWindowDrawingTheBuiltInAvatar) {
    support::TempDir home;
    home.write("avatars/selected.json", R"({"id": "mom"})");
    const int status = support::run_application("avatar-window", [&](shell::Application& app) {
        auto scene = open_scene(app, home.path());
        ASSERT_TRUE(scene) << scene.error();
        const shell::Window& main = (*scene)->main;
        main.set_outer_position({100, 50});
        ASSERT_TRUE(support::pump_until([&] {
            const auto at = main.outer_position_on_main();
            return at && *at == shell::PhysicalPosition{100, 50};
        }));
        const auto main_size = main.inner_size_on_main();
        ASSERT_TRUE(main_size);

        ASSERT_TRUE((*scene)->program.services.setup_avatar_overlay(app));
        const auto overlay = app.window("avatar-overlay");
        ASSERT_TRUE(overlay.has_value());
        EXPECT_TRUE(overlay->is_visible()) << "the file's flag, absent, means enabled";

        GtkWindow* native = shell::gtk::native_window(*overlay);
        EXPECT_STREQ(gtk_window_get_title(native), "Kestrova avatar");
        EXPECT_FALSE(gtk_window_get_decorated(native));
        EXPECT_FALSE(gtk_window_get_resizable(native));
        EXPECT_FALSE(gtk_window_get_focus_on_map(native));
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(native, &width, &height);
        EXPECT_EQ(width, 360);
        EXPECT_EQ(height, 300);
        // See-through: a visual with alpha, no painted background, a clear web view.
        GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(native)));
        ASSERT_NE(rgba, nullptr) << "the test screen offers no visual with alpha";
        EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(native)), rgba);
        EXPECT_TRUE(gtk_widget_get_app_paintable(GTK_WIDGET(native)));
        GdkRGBA background{1, 1, 1, 1};
        webkit_web_view_get_background_color(view_of(*overlay), &background);
        EXPECT_EQ(background.alpha, 0.0);
        // Above the others and on every workspace, as handed to the window manager.
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native));
        ASSERT_NE(surface, nullptr);
        const GdkWindowState state = gdk_window_get_state(surface);
        EXPECT_TRUE(state & GDK_WINDOW_STATE_ABOVE);
        EXPECT_TRUE(state & GDK_WINDOW_STATE_STICKY);

        // Its bottom edge 16 pixels above the main window's inner bottom, 200 pixels left of it.
        const auto expected = desktop::overlay_position(
            {.x = 100, .y = 50, .inner_height = main_size->height, .scale = 1.0});
        EXPECT_EQ(expected, (shell::PhysicalPosition{-100, 50 + main_size->height - 316}));
        EXPECT_TRUE(support::pump_until([&] {
            const auto at = overlay->outer_position_on_main();
            return at && *at == expected;
        })) << overlay->outer_position_on_main().value_or(shell::PhysicalPosition{}).x;

        // The page draws the built-in sprite sheet, a real picture of the interface's own.
        WebKitWebView* view = view_of(*overlay);
        ASSERT_TRUE(overlay_ready(view)) << call_js(view, "return String(window.__KESTROVA_AVATAR__ && window.__KESTROVA_AVATAR__.error);").value_or("?");
        support::expect_size_on_screen(*overlay, kOverlaySize);
        EXPECT_EQ(parsed(call_js(view, "return window.__KESTROVA_AVATAR__.selected;").value_or("")),
                  parsed(R"({"id":"mom","displayName":"Mom","description":"A serene celestial oracle desktop companion.",)"
                  R"("spriteUrl":"/avatars/mom/spritesheet.webp","enabled":true})"));
        EXPECT_EQ(call_js(view, "const img = new Image(); img.src = window.__KESTROVA_AVATAR__.selected.spriteUrl; "
                                "await img.decode(); return [img.naturalWidth, img.naturalHeight];")
                      .value_or(""),
                  "[128,32]");
        EXPECT_NE(call_js(view, "return getComputedStyle(document.getElementById('avatar')).backgroundImage;")
                      .value_or("")
                      .find("/avatars/mom/spritesheet.webp"),
                  std::string::npos);
        (*scene)->program.page_events->release();
        (*scene)->program.pages.reset();
    }, long_run());
    EXPECT_EQ(status, 0);
}

TEST(AvatarOverlay, ShownAndHiddenBySettingsTrayAndPageWithTheChoiceRemembered) {
    support::TempDir home;
    add_own_avatar(home, "sheet.png", "\x89PNG\r\n\x1a\n-not-really");
    const int status = support::run_application("avatar-commands", [&](shell::Application& app) {
        auto opened = open_scene(app, home.path());
        ASSERT_TRUE(opened) << opened.error();
        Scene& scene = **opened;
        const auto overlay = build_overlay(app, scene);
        ASSERT_TRUE(overlay.has_value());
        EXPECT_FALSE(overlay->is_visible()) << "no selection file: disabled";
        WebKitWebView* view = view_of(*overlay);
        WebKitWebView* main_view = view_of(scene.main);
        ASSERT_TRUE(wait_for_js(main_view, "window.__CASEMENT__", kPageLoad));
        ASSERT_EQ(call_js(main_view, "window.__GOT__ = 0; await window.__CASEMENT__.listen('avatar-changed', () => { "
                                     "window.__GOT__ += 1; }); await window.__CASEMENT__.listen('avatar-shown', () => { "
                                     "window.__GOT__ += 1; }); return 1;")
                      .value_or(""),
                  "1");
        EXPECT_EQ(webkit_web_view_get_uri(view), nullptr) << "a hidden overlay has no page yet";
        const auto file = [&] { return home.read("avatars/selected.json"); };
        const auto page = [&](const std::string& key) {
            return call_js(view, "return window.__KESTROVA_AVATAR__." + key + ";").value_or("?");
        };

        // The catalogue and the choice, from the main window's page.
        // (The page's engine keeps no key order; the order on the wire is the logic tests'.)
        EXPECT_EQ(parsed(invoke(main_view, "list_avatars", "{}")),
                  parsed(R"({"ok":[{"id":"mom","displayName":"Mom","description":"A serene celestial oracle desktop companion."},)"
                  R"({"id":"own","displayName":"Own","description":"mine"}]})"));
        EXPECT_EQ(invoke(main_view, "set_selected_avatar", "{id: 'nobody'}"), R"({"error":"unknown avatar: nobody"})");
        EXPECT_FALSE(fs::exists(home / "avatars/selected.json"));
        // Its event to the overlay finds no page there, and nothing fails.
        EXPECT_EQ(invoke(main_view, "set_selected_avatar", "{id: 'own'}"), R"({"ok":null})");
        EXPECT_EQ(file(), selection(false, "own"));
        EXPECT_EQ(webkit_web_view_get_uri(view), nullptr);

        // The settings switch shows it first: its page loads now and reads the choice itself.
        // The show's event went out before the page was there to hear it.
        EXPECT_EQ(invoke(main_view, "set_avatar_enabled", "{enabled: true}"), R"({"ok":null})");
        EXPECT_TRUE(overlay->is_visible());
        EXPECT_EQ(file(), selection(true, "own"));
        ASSERT_TRUE(overlay_ready(view)) << page("error");
        const std::string uri = webkit_web_view_get_uri(view) != nullptr ? webkit_web_view_get_uri(view) : "";
        EXPECT_TRUE(uri.ends_with("/avatar-overlay.html")) << uri;
        EXPECT_EQ(page("selected.spriteUrl"), "\"data:image/png;base64,iVBORw0KGgotbm90LXJlYWxseQ==\"");
        EXPECT_EQ(page("changed"), "0");
        EXPECT_EQ(page("shown"), "0");

        // Hidden again, it keeps its page, which hears of a new choice and draws its sprite.
        EXPECT_EQ(invoke(view, "set_avatar_enabled", "{enabled: false}"), R"({"ok":null})");
        EXPECT_TRUE(support::pump_until([&] { return !overlay->is_visible(); }));
        EXPECT_EQ(file(), selection(false, "own"));
        EXPECT_EQ(invoke(view, "set_selected_avatar", "{id: 'mom'}"), R"({"ok":null})");
        EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_AVATAR__.selected.id === 'mom'"));
        EXPECT_EQ(page("changed"), "1");
        EXPECT_EQ(page("selected.spriteUrl"), "\"/avatars/mom/spritesheet.webp\"");
        EXPECT_EQ(invoke(view, "set_selected_avatar", "{id: 'own'}"), R"({"ok":null})");
        EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_AVATAR__.selected.id === 'own'"));
        EXPECT_EQ(file(), selection(false, "own"));
        EXPECT_EQ(webkit_web_view_get_uri(view), uri);

        // A page longer than the window, laid out while the window was hidden (its script reads
        // its own length), leaves the window its own size when shown again.
        ASSERT_TRUE(call_js(view, "document.body.className = ''; document.body.style.height = '583px'; "
                                  "return document.documentElement.scrollHeight;"));
        EXPECT_EQ(invoke(view, "set_avatar_enabled", "{enabled: true}"), R"({"ok":null})");
        EXPECT_TRUE(overlay->is_visible());
        support::expect_size_on_screen(*overlay, kOverlaySize);
        ASSERT_TRUE(call_js(view, "document.body.className = 'overlay'; document.body.style.height = ''; return 1;"));
        EXPECT_EQ(file(), selection(true, "own"));
        EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_AVATAR__.shown === 1"));
        EXPECT_EQ(invoke(view, "set_avatar_enabled", "{enabled: false}"), R"({"ok":null})");
        EXPECT_TRUE(support::pump_until([&] { return !overlay->is_visible(); }));
        EXPECT_EQ(file(), selection(false, "own"));
        EXPECT_EQ(invoke(view, "set_avatar_enabled", "{enabled: false}"), R"({"ok":null})") << "already hidden";
        EXPECT_EQ(invoke(view, "set_avatar_enabled", "{enabled: 'yes'}"),
                  R"({"error":"invalid args `enabled` for command `set_avatar_enabled`: invalid type: string \"yes\", expected a boolean"})");

        // The tray's item, twice from hidden.
        app::TrayActions tray;
        tray.toggle_avatar = scene.program.services.toggle_avatar_overlay;
        app::handle_tray_menu_event(tray, app::tray_item_ids::toggle_avatar);
        EXPECT_TRUE(overlay->is_visible());
        EXPECT_TRUE(support::pump_until([&] { return file() == selection(true, "own"); })) << file();
        EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_AVATAR__.shown === 2"));
        app::handle_tray_menu_event(tray, app::tray_item_ids::toggle_avatar);
        EXPECT_TRUE(support::pump_until([&] { return !overlay->is_visible(); }));
        EXPECT_TRUE(support::pump_until([&] { return file() == selection(false, "own"); })) << file();

        // The page's own actions: its hide button, and the one that opens the main window.
        EXPECT_EQ(invoke(view, "handle_avatar_overlay_action", "{action: 'Hide-Avatar'}"),
                  R"({"error":"unknown avatar overlay action: Hide-Avatar"})");
        app::handle_tray_menu_event(tray, app::tray_item_ids::toggle_avatar);
        ASSERT_TRUE(overlay->is_visible());
        ASSERT_TRUE(wait_for_js(view, "window.__KESTROVA_AVATAR__.shown === 3"));
        ASSERT_TRUE(call_js(view, "document.getElementById('hide-avatar').click(); return 1;"));
        EXPECT_TRUE(support::pump_until([&] { return !overlay->is_visible(); }));
        EXPECT_EQ(file(), selection(false, "own"));

        scene.main.hide();
        EXPECT_TRUE(support::pump_until([&] { return !scene.main.is_visible(); }));
        ASSERT_TRUE(call_js(view, "document.getElementById('open-trelk').click(); return 1;"));
        EXPECT_TRUE(support::pump_until([&] { return scene.main.is_visible(); }));
        EXPECT_FALSE(overlay->is_visible());
        EXPECT_EQ(file(), selection(false, "own"));
        EXPECT_EQ(page("error"), "null");

        EXPECT_EQ(call_js(main_view, "return window.__GOT__;").value_or(""), "0") << "events go to the overlay only";
        scene.program.page_events->release();
        scene.program.pages.reset();
    }, long_run());
    EXPECT_EQ(status, 0);
}

// A disabled overlay is built whole at start-up, hidden, but without its page: the tray's first
// show loads it, and it stays loaded while hidden again.
TEST(AvatarOverlay, AHiddenOverlayLoadsItsPageWhenTheTrayFirstShowsIt) {
    support::TempDir home;
    home.write("avatars/selected.json", selection(false, "mom"));
    const int status = support::run_application("avatar-first-show", [&](shell::Application& app) {
        auto opened = open_scene(app, home.path());
        ASSERT_TRUE(opened) << opened.error();
        Scene& scene = **opened;
        const auto overlay = build_overlay(app, scene);
        ASSERT_TRUE(overlay.has_value());
        EXPECT_FALSE(overlay->is_visible());
        ASSERT_TRUE(wait_for_js(view_of(scene.main), "window.__CASEMENT__", kPageLoad));
        GtkWindow* native = shell::gtk::native_window(*overlay);
        EXPECT_STREQ(gtk_window_get_title(native), "Kestrova avatar");
        EXPECT_FALSE(gtk_window_get_decorated(native));
        WebKitWebView* view = view_of(*overlay);
        ASSERT_NE(view, nullptr) << "the web view is there from the start";
        EXPECT_EQ(webkit_web_view_get_uri(view), nullptr);
        EXPECT_FALSE(webkit_web_view_is_loading(view));

        app::TrayActions tray;
        tray.toggle_avatar = scene.program.services.toggle_avatar_overlay;
        app::handle_tray_menu_event(tray, app::tray_item_ids::toggle_avatar);
        EXPECT_TRUE(overlay->is_visible());
        ASSERT_TRUE(overlay_ready(view));
        const std::string uri = webkit_web_view_get_uri(view);
        EXPECT_TRUE(uri.ends_with("/avatar-overlay.html")) << uri;
        EXPECT_EQ(call_js(view, "return window.__KESTROVA_AVATAR__.selected.id;").value_or(""), "\"mom\"");
        EXPECT_TRUE(support::pump_until([&] { return home.read("avatars/selected.json") == selection(true, "mom"); }));

        app::handle_tray_menu_event(tray, app::tray_item_ids::toggle_avatar);
        EXPECT_TRUE(support::pump_until([&] { return !overlay->is_visible(); }));
        app::handle_tray_menu_event(tray, app::tray_item_ids::toggle_avatar);
        EXPECT_TRUE(overlay->is_visible());
        EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_AVATAR__.shown === 1")) << "the same page heard the second show";
        EXPECT_EQ(webkit_web_view_get_uri(view), uri);
        EXPECT_EQ(call_js(view, "return window.__KESTROVA_AVATAR__.error;").value_or(""), "null");
        scene.program.page_events->release();
        scene.program.pages.reset();
    }, long_run());
    EXPECT_EQ(status, 0);
}

// Runs `body` with the overlay of a scene over `home` built, and the main window's page ready to
// make the calls (the overlay's own page loads only once the main window has painted).
void with_overlay(const support::TempDir& home, const char* group,
                  const std::function<void(Scene&, const shell::Window&, WebKitWebView*)>& body) {
    const int status = support::run_application(group, [&](shell::Application& app) {
        auto opened = open_scene(app, home.path());
        ASSERT_TRUE(opened) << opened.error();
        Scene& scene = **opened;
        const auto overlay = build_overlay(app, scene);
        ASSERT_TRUE(overlay.has_value());
        WebKitWebView* page = view_of(scene.main);
        ASSERT_TRUE(wait_for_js(page, "window.__CASEMENT__"));
        body(scene, *overlay, page);
        scene.program.page_events->release();
        scene.program.pages.reset();
    });
    EXPECT_EQ(status, 0);
}

// The selection file is written off the main thread: while its write waits on the disk the
// page is served, the window changes only once the flag is stored, and the changes land in the
// order they were made.
TEST(AvatarOverlay, TheSettingsWaitForTheSelectionFileWithoutHoldingTheMainThread) {
    support::TempDir home;
    add_own_avatar(home, "sheet.webp", "RIFF-not-really");
    const fs::path selected = desktop::selection_file(desktop::avatars_root(home.path()));
    with_overlay(home, "avatar-slow-settings", [&](Scene&, const shell::Window& overlay, WebKitWebView* view) {
        // Shown, then another avatar chosen, then the choice read back: all wait for the file.
        std::optional<support::HeldWriteTurn> slow(std::in_place, selected);
        ASSERT_TRUE(support::start_invokes(view, {{"show", "set_avatar_enabled", "{enabled: true}"},
                                                  {"choose", "set_selected_avatar", "{id: 'own'}"},
                                                  {"read", "get_selected_avatar"}}));
        EXPECT_EQ(parsed(invoke(view, "list_avatars", "{}"))["ok"].size(), 2U) << "the page is served meanwhile";
        for (const char* call : {"show", "choose", "read"}) {
            EXPECT_FALSE(settled(view, call)) << call << " was answered before the file was written";
        }
        EXPECT_FALSE(overlay.is_visible()) << "shown before the flag was stored";
        EXPECT_FALSE(fs::exists(selected));
        slow.reset();
        EXPECT_EQ(await_invoke(view, "show"), R"({"ok":null})");
        EXPECT_TRUE(overlay.is_visible());
        EXPECT_EQ(await_invoke(view, "choose"), R"({"ok":null})");
        const auto read = parsed(await_invoke(view, "read"));
        EXPECT_EQ(read["ok"]["id"], "own");
        EXPECT_EQ(read["ok"]["enabled"], true);
        EXPECT_EQ(home.read("avatars/selected.json"), selection(true, "own"));
    });
}

// The tray hides the window at once and stores the flag after; the page's hide stores it first.
TEST(AvatarOverlay, TheTrayAndThePagesHideWaitForTheSelectionFileWithoutHoldingTheMainThread) {
    support::TempDir home;
    home.write("avatars/selected.json", selection(true, "mom"));
    const fs::path selected = desktop::selection_file(desktop::avatars_root(home.path()));
    with_overlay(home, "avatar-slow-tray", [&](Scene& scene, const shell::Window& overlay, WebKitWebView* view) {
        const auto file = [&] { return home.read("avatars/selected.json"); };
        ASSERT_TRUE(overlay.is_visible());
        std::optional<support::HeldWriteTurn> slow(std::in_place, selected);
        app::TrayActions tray;
        tray.toggle_avatar = scene.program.services.toggle_avatar_overlay;
        app::handle_tray_menu_event(tray, app::tray_item_ids::toggle_avatar);
        EXPECT_TRUE(support::pump_until([&] { return !overlay.is_visible(); }));
        EXPECT_EQ(file(), selection(true, "mom"));
        slow.reset();
        EXPECT_TRUE(support::pump_until([&] { return file() == selection(false, "mom"); })) << file();

        app::handle_tray_menu_event(tray, app::tray_item_ids::toggle_avatar);
        ASSERT_TRUE(overlay.is_visible());
        ASSERT_TRUE(support::pump_until([&] { return file() == selection(true, "mom"); })) << file();
        slow.emplace(selected);
        ASSERT_TRUE(
            support::start_invokes(view, {{"hide", "handle_avatar_overlay_action", "{action: 'hide-avatar'}"}}));
        EXPECT_EQ(invoke(view, "handle_avatar_overlay_action", "{action: 'no-such'}"),
                  R"({"error":"unknown avatar overlay action: no-such"})");
        EXPECT_FALSE(settled(view, "hide"));
        EXPECT_TRUE(overlay.is_visible()) << "hidden before the flag was stored";
        slow.reset();
        EXPECT_EQ(await_invoke(view, "hide"), R"({"ok":null})");
        EXPECT_FALSE(overlay.is_visible());
        EXPECT_EQ(file(), selection(false, "mom"));
    });
}

}  // namespace
