// The main window's material in a real application under GTK and WebKitGTK, with the desktop's
// settings portal played by python-dbusmock on a private bus: what the page is told at load,
// how the page and the window follow the portal's reduce-transparency setting, and the three
// commands. The session bus is chosen once per process, so each scenario runs in a fresh copy
// of the test program and reports through its exit code.

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "desktop/desktop_commands.h"
#include "desktop/native_glass_system.h"
#include "shell/app_pages.h"
#include "shell/command_table.h"
#include "shell/gtk/native_window.h"
#include "support/application_harness.h"
#include "support/main_window_pages.h"
#include "support/gtk_harness.h"
#include "support/held_write_turn.h"
#include "support/page_calls.h"
#include "support/fresh_process.h"
#include "support/private_bus.h"
#include "support/recording_reply.h"
#include "support/named_pipe.h"
#include "support/settings_portal.h"
#include "support/stand_in_bus_launcher.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (Status among them) would otherwise rewrite the program's own names.
#include <gdk/gdkx.h>
#undef Status

namespace {

using nlohmann::json;

// Announces a compositing manager on the screen, as one does by owning its selection, so that
// GTK offers translucent windows under a bare X server.
class ScreenCompositor {
  public:
    ScreenCompositor() : holder_(gtk_invisible_new()) {
        gtk_widget_realize(holder_);
        gdk_selection_owner_set_for_display(gdk_display_get_default(), gtk_widget_get_window(holder_),
                                            gdk_atom_intern_static_string("_NET_WM_CM_S0"), GDK_CURRENT_TIME, TRUE);
    }
    ~ScreenCompositor() { gtk_widget_destroy(holder_); }
    ScreenCompositor(const ScreenCompositor&) = delete;
    ScreenCompositor& operator=(const ScreenCompositor&) = delete;

  private:
    GtkWidget* holder_;
};

// Plays the part of a window manager that honours KWin's blur-behind hint: the root window names
// a check window, and lists the hint among those supported.
class BlurOfferingWindowManager {
  public:
    BlurOfferingWindowManager() : check_(gtk_invisible_new()) {
        gtk_widget_realize(check_);
        GdkWindow* check = gtk_widget_get_window(check_);
        GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
        const long id = static_cast<long>(gdk_x11_window_get_xid(check));
        for (GdkWindow* holder : {root, check}) {
            gdk_property_change(holder, gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"),
                                gdk_atom_intern_static_string("WINDOW"), 32, GDK_PROP_MODE_REPLACE,
                                reinterpret_cast<const guchar*>(&id), 1);
        }
        const GdkAtom supported[] = {gdk_atom_intern_static_string("_KDE_NET_WM_BLUR_BEHIND_REGION")};
        gdk_property_change(root, gdk_atom_intern_static_string("_NET_SUPPORTED"),
                            gdk_atom_intern_static_string("ATOM"), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(supported), 1);
        gdk_display_sync(gdk_display_get_default());
    }
    ~BlurOfferingWindowManager() {
        GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
        gdk_property_delete(root, gdk_atom_intern_static_string("_NET_SUPPORTED"));
        gdk_property_delete(root, gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"));
        gtk_widget_destroy(check_);
    }
    BlurOfferingWindowManager(const BlurOfferingWindowManager&) = delete;
    BlurOfferingWindowManager& operator=(const BlurOfferingWindowManager&) = delete;

  private:
    GtkWidget* check_;
};

// Whether the window asks the compositor for the blur behind it.
bool asks_for_blur(const shell::Window& window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(shell::gtk::native_window(window)));
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    const bool found = surface != nullptr &&
                       gdk_property_get(surface, gdk_atom_intern_static_string("_KDE_NET_WM_BLUR_BEHIND_REGION"),
                                        GDK_NONE, 0, 1024, FALSE, &type, &format, &length, &data) != FALSE;
    g_free(data);
    return found && type != GDK_NONE;
}

// The application's pages with their window "main", whose web view runs the material's page
// script, when there is one, at the start of every document, as the program's main window does.
std::optional<support::MainWindowPages> open_pages(shell::Application& app, std::optional<std::string> script) {
    shell::PageWindowOptions options;
    if (script) {
        options.named_scripts.emplace(native_glass::kPageScriptName, std::move(*script));
    }
    auto opened = support::open_main_window_pages(app, 640, 480, {}, std::move(options));
    if (!opened) {
        return std::nullopt;
    }
    return std::move(*opened);
}

// Runs `body` inside an application and reports, as a scenario in its own process does, whether
// every check held.
int run_checked(const char* group, const std::function<void(shell::Application&, support::Checks&)>& body) {
    support::Checks check;
    const int status = support::run_application(group, [&](shell::Application& app) { body(app, check); });
    check(status == 0, "the application's run failed");
    return check.failures == 0 ? 0 : 1;
}

WebKitWebView* page_of(const shell::Window& window) {
    GtkWidget* page = shell::gtk::page_widget_on_main(window);
    return page != nullptr && WEBKIT_IS_WEB_VIEW(page) ? WEBKIT_WEB_VIEW(page) : nullptr;
}

// What the window shows: translucent (RGBA visual, no background of its own, a clear page
// background) or opaque.
bool translucent(const shell::Window& window) {
    GtkWidget* native = GTK_WIDGET(shell::gtk::native_window(window));
    GdkRGBA background{};
    webkit_web_view_get_background_color(page_of(window), &background);
    return gtk_widget_get_app_paintable(native) != FALSE && background.alpha == 0.0 &&
           gtk_widget_get_visual(native) == gdk_screen_get_rgba_visual(gtk_widget_get_screen(native));
}

bool opaque(const shell::Window& window) {
    GtkWidget* native = GTK_WIDGET(shell::gtk::native_window(window));
    GdkRGBA background{};
    webkit_web_view_get_background_color(page_of(window), &background);
    return gtk_widget_get_app_paintable(native) == FALSE && background.alpha == 1.0;
}

// The page's view of the material: the global, the two attributes and how many change events it
// heard since it started counting.
constexpr const char* kPageState =
    "return { state: window.__KESTROVA_NATIVE_GLASS__ || null,"
    " glass: document.documentElement.getAttribute('data-dm-native-glass'),"
    " reduce: document.documentElement.getAttribute('data-dm-reduce-transparency'),"
    " changes: window.__changes === undefined ? null : window.__changes };";

json page_state(WebKitWebView* view) {
    auto text = support::call_js(view, kPageState);
    return text ? json::parse(*text) : json();
}

json expected_state(bool reduce, std::optional<int> changes) {
    return json{{"state", {{"active", true}, {"reduceTransparency", reduce}}},
                {"glass", "on"},
                {"reduce", reduce ? json("on") : json()},
                {"changes", changes ? json(*changes) : json()}};
}

bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

// A call to the command rows as the bridge hands it over, from the window `caller`.
std::optional<shell::Answer> call(const shell::commands::CommandTable& table, shell::commands::CallScope scope,
                                  std::string name, json payload, std::string caller = "main") {
    auto box = std::make_shared<support::AnswerBox>();
    table.dispatch(shell::Call{.name = std::move(name),
                               .payload = std::move(payload),
                               .window_label = caller,
                               .webview_label = caller,
                               .responder = shell::Responder(box)},
                   std::move(scope));
    support::pump_until([&] { return !box->answers().empty(); });
    const auto answers = box->answers();
    return answers.empty() ? std::nullopt : std::optional(answers.front());
}

// Runs `body` in an application whose main window shows the material's page script, on a
// composited screen, with KESTROVA_NATIVE_GLASS set to `mode`. For a process of its own: the
// mode is decided once per process.
int run_with_material(const char* group, const char* mode, const support::TempDir& home,
                      const std::function<void(shell::Application&, support::MainWindowPages&, support::Checks&)>& body) {
    ::setenv(native_glass::kModeVariable, mode, 1);
    ::unsetenv(native_glass::kReduceTransparencyVariable);
    return run_checked(group, [&](shell::Application& app, support::Checks& check) {
        const ScreenCompositor compositor;
        check(support::pump_until([] { return native_glass::platform::supported(); }),
              "the screen never became composited");
        const auto script = native_glass::main_window_script(home.path());
        check(script.has_value(), "no page script while the material is in use");
        auto scene = open_pages(app, script);
        if (!scene) {
            check(false, "the main window was not built");
            return;
        }
        body(app, *scene, check);
        scene->pages.reset();
    });
}

int material_follows_the_portal() {
    const support::TempDir folder;
    const support::TempDir home;
    const support::MockSettingsPortal portal(folder.path());
    if (!portal.ready() || !portal.set_contrast(1, false)) {
        std::fprintf(stderr, "the stand-in settings portal did not start\n");
        return 1;
    }
    return run_with_material("nativeglass", " Sidebar ", home, [&](shell::Application& app,
                                                                    support::MainWindowPages& scene,
                                                                    support::Checks& check) {
        check(native_glass::mode(home.path()) == native_glass::Mode::sidebar, "the variable did not choose sidebar");
        // The portal wants reduced transparency at start-up: once it has said so, the page and
        // the window follow.
        const shell::Window* window = &scene.window;
        auto installed = native_glass::install_with_mode(scene.pages, *window, native_glass::mode(home.path()));
        WebKitWebView* view = page_of(*window);
        check(support::wait_for_js(view, "document.title === 'app'"), "the page did not load");
        check(support::pump_until([&] { return page_state(view) == expected_state(true, std::nullopt); }),
              "at load: " + page_state(view).dump());
        check(opaque(*window), "the material was applied while transparency is reduced");

        (void)support::call_js(view,
                               "window.__changes = 0;"
                               " addEventListener('kestrova-native-glass-change', () => window.__changes++); return 0;");
        check(portal.set_contrast(0, true), "the portal did not announce the change");
        check(support::pump_until([&] { return page_state(view) == expected_state(false, 1); }),
              "after the portal allowed transparency: " + page_state(view).dump());
        check(support::pump_until([&] { return translucent(*window); }), "the window did not become translucent");

        check(portal.set_contrast(1, true), "the portal did not announce the change back");
        check(support::pump_until([&] { return page_state(view) == expected_state(true, 2); }),
              "after the portal reduced transparency again: " + page_state(view).dump());
        check(opaque(*window), "the window did not become opaque again");

        // The commands, from the main window and from another one.
        shell::commands::CommandTable table;
        desktop::DesktopCommandServices services;
        services.data_home = home.path();
        table.add(desktop::desktop_command_rows(std::move(services)));
        shell::commands::CallScope scope;
        scope.app = &app;
        scope.pages = scene.pages;
        auto answer = call(table, scope, "native_glass_settings_get", json::object());
        check(answer && answer->body == R"({"supported":true,"enabled":true,"active":true,"envOverride":true})",
              "status: " + (answer ? answer->body : std::string("none")));
        answer = call(table, scope, "native_glass_settings_set", {{"enabled", false}});
        check(answer && answer->body == R"({"supported":true,"enabled":false,"active":true,"envOverride":true})",
              "status after saving: " + (answer ? answer->body : std::string("none")));
        check(home.read("data/settings/native-glass.json") == "{\n  \"enabled\": false\n}", "the setting's bytes");

        answer = call(table, scope, "set_native_glass_theme", {{"theme", "dark"}}, "elsewhere");
        check(answer && answer->body == "null", "a theme from another window did not succeed quietly");
        support::pump_a_little();
        check(!prefers_dark(), "another window's theme reached the main window");
        answer = call(table, scope, "set_native_glass_theme", {{"theme", "dark"}});
        check(answer && answer->body == "null", "the main window's dark theme");
        check(support::pump_until([] { return prefers_dark(); }), "the main window did not turn dark");
        answer = call(table, scope, "set_native_glass_theme", json::object());
        check(answer && answer->body == "null", "the main window's own theme");
        check(support::pump_until([] { return !prefers_dark(); }), "the main window did not follow the desktop again");
        installed.reset();
    });
}

TEST(NativeGlassWindow, ThePageAndTheWindowFollowThePortalsSetting) {
    if (!support::can_mock_notification_server()) {
        GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    }
    support::expect_in_fresh_process(material_follows_the_portal);
}

int glass_asks_for_blur() {
    const support::TempDir folder;
    const support::TempDir home;
    // A bus without a portal: transparency is not reduced.
    const support::PrivateBus bus(folder.path());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::unsetenv(native_glass::kModeVariable);
    ::unsetenv(native_glass::kReduceTransparencyVariable);
    return run_checked("nativeglassblur", [&](shell::Application& app, support::Checks& check) {
        const ScreenCompositor compositor;
        const BlurOfferingWindowManager window_manager;
        check(support::pump_until([] { return native_glass::platform::supported(); }),
              "the screen never became composited");
        // Nothing forces a mode: the saved setting (none yet) and the composited screen give glass.
        check(native_glass::mode(home.path()) == native_glass::Mode::glass, "a composited screen did not give glass");
        auto scene = open_pages(app, std::nullopt);
        if (!scene) {
            check(false, "the main window was not built");
            return;
        }
        auto installed = native_glass::install_with_mode(scene->pages, scene->window, native_glass::mode(home.path()));
        check(support::pump_until([&] { return translucent(scene->window); }), "the window did not become translucent");
        check(support::pump_until([&] { return asks_for_blur(scene->window); }), "the window did not ask for the blur");
        installed.reset();
        scene->pages.reset();
    });
}

TEST(NativeGlassWindow, GlassAsksTheCompositorForTheBlurWhereItIsOffered) {
    if (!support::can_mock_notification_server()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    support::expect_in_fresh_process(glass_asks_for_blur);
}

// A portal that holds its answer: the window is built and its page loads meanwhile with the
// value at start, and the answer, once it comes, reaches the window, the page and every later
// page.
int late_answer_is_applied() {
    const support::TempDir folder;
    const support::TempDir home;
    const std::filesystem::path gate = folder / "answer-now";
    const support::MockSettingsPortal portal(folder.path());
    if (!portal.ready() || !portal.hold_contrast_until(1, gate)) {
        std::fprintf(stderr, "the stand-in settings portal did not start\n");
        return 1;
    }
    return run_with_material("nativeglasslate", "sidebar", home, [&](shell::Application&,
                                                                     support::MainWindowPages& scene,
                                                                     support::Checks& check) {
        auto installed = native_glass::install_with_mode(scene.pages, scene.window, native_glass::mode(home.path()));
        WebKitWebView* view = page_of(scene.window);
        check(support::wait_for_js(view, "document.title === 'app'"), "the page did not load while the portal waited");
        check(page_state(view) == expected_state(false, std::nullopt),
              "before the portal answered: " + page_state(view).dump());
        check(translucent(scene.window), "the material was not applied while the portal waited");

        std::ofstream{gate};
        check(support::pump_until([&] { return page_state(view) == expected_state(true, std::nullopt); }),
              "after the portal answered: " + page_state(view).dump());
        check(opaque(scene.window), "the window did not become opaque");

        (void)support::call_js(view, "window.__reloaded = true; location.reload(); return 0;");
        check(support::wait_for_js(view, "document.title === 'app' && !window.__reloaded"), "the page did not reload");
        check(page_state(view) == expected_state(true, std::nullopt), "after a reload: " + page_state(view).dump());
        installed.reset();
    });
}

TEST(NativeGlassWindow, APortalThatAnswersLateHoldsNothingUpAndItsAnswerIsApplied) {
    if (!support::can_mock_notification_server()) {
        GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    }
    support::expect_in_fresh_process(late_answer_is_applied);
}

// With no session bus named in the environment, GIO starts one before the portal can be asked,
// here through a stand-in launcher that waits to be let go: the material goes on and the main
// loop runs meanwhile.
int starting_a_bus_holds_nothing_up() {
    const support::TempDir folder;
    const support::TempDir home;
    support::StandInBusLauncher launcher(folder);
    return run_with_material("nativeglassnobus", "sidebar", home, [&](shell::Application&,
                                                                      support::MainWindowPages& scene,
                                                                      support::Checks& check) {
        WebKitWebView* view = page_of(scene.window);
        check(support::wait_for_js(view, "document.title === 'app'"), "the page did not load");
        launcher.hold();
        const support::PipeRelease release(launcher.gate());
        auto installed = native_glass::install_with_mode(scene.pages, scene.window, native_glass::mode(home.path()));
        check(!release.released(), "the main loop waited for the session bus");
        check(support::pump_until([&] { return launcher.started(); }), "the session bus was never looked for");
        check(translucent(scene.window), "the material was not applied while the bus was looked for");
        check(page_state(view) == expected_state(false, std::nullopt), "meanwhile: " + page_state(view).dump());
        launcher.let_go();
        installed.reset();
    });
}

TEST(NativeGlassWindow, StartingASessionBusHoldsNothingUp) {
    support::expect_in_fresh_process(starting_a_bus_holds_nothing_up);
}

// The setting's commands as the page calls them: the file is written and read off the main
// thread, in the order of the calls, and the answer comes once the file is written.
int settings_commands_from_the_page() {
    const support::TempDir home;
    ::setenv(native_glass::kModeVariable, "sidebar", 1);
    return run_checked("nativeglasspage", [&](shell::Application& app, support::Checks& check) {
        auto table = std::make_shared<shell::commands::CommandTable>();
        desktop::DesktopCommandServices services;
        services.data_home = home.path();
        table->add(desktop::desktop_command_rows(std::move(services)));
        auto scene = support::open_main_window_pages(app, 640, 480, table);
        if (!scene) {
            check(false, "the main window was not built");
            return;
        }
        WebKitWebView* view = page_of(scene->window);
        check(support::wait_for_js(view, "window.__CASEMENT__"), "the page did not load");
        const bool supported = native_glass::platform::supported();
        const auto status = [&](bool enabled) {
            return json{{"ok",
                         {{"supported", supported}, {"enabled", enabled}, {"active", true}, {"envOverride", true}}}};
        };
        const auto parsed = [](const std::string& text) { return json::parse(text, nullptr, false); };
        check(parsed(support::invoke(view, "native_glass_settings_get", "{}")) == status(true), "the first status");

        const std::filesystem::path file = native_glass::settings_path(home.path());
        std::optional<support::HeldWriteTurn> slow(std::in_place, file);
        check(support::start_invokes(view, {{"off", "native_glass_settings_set", "{enabled: false}"},
                                            {"read", "native_glass_settings_get"}}),
              "the calls did not start");
        check(support::invoke(view, "set_native_glass_theme", "{}") == R"({"ok":null})",
              "the page was not served while the setting waited for the disk");
        check(!support::settled(view, "off") && !support::settled(view, "read"),
              "answered before the setting was written");
        check(!std::filesystem::exists(file), "the setting was written while its turn was held");
        slow.reset();
        check(parsed(support::await_invoke(view, "off")) == status(false), "the status after saving");
        check(parsed(support::await_invoke(view, "read")) == status(false), "the status read after the save");
        check(home.read("data/settings/native-glass.json") == "{\n  \"enabled\": false\n}", "the setting's bytes");
        scene->pages.reset();
    });
}

TEST(NativeGlassWindow, TheSettingIsSavedOffTheMainThreadInTheOrderThePageAsks) {
    support::expect_in_fresh_process(settings_commands_from_the_page);
}

}  // namespace
