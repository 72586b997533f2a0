// The desktop's own services as the page calls them, through their command rows, in a real
// application under GTK and WebKitGTK: the clipboard, the answer to each outcome of the main
// window's picture, and the workspace folder chooser. Calls come from the main window's page or
// straight to the rows.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "desktop/desktop_commands.h"
#include "desktop/window_capture.h"
#include "shell/command_table.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/fresh_process.h"
#include "support/main_window_pages.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using shell::Answer;

// The one answer of a call, which a task may deliver from its own thread.
class AnswerSlot final : public shell::ReplyChannel {
  public:
    void deliver(Answer answer) override {
        std::lock_guard lock(mutex_);
        if (!answer_) {
            answer_ = std::move(answer);
        }
    }
    std::optional<Answer> answer() const {
        std::lock_guard lock(mutex_);
        return answer_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<Answer> answer_;
};

// The folder choosers on screen: the desktop's own dialog windows.
std::vector<GtkWindow*> open_folder_choosers() {
    GList* windows = gtk_window_list_toplevels();
    std::vector<GtkWindow*> found;
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
            gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found.push_back(GTK_WINDOW(item->data));
        }
    }
    g_list_free(windows);
    return found;
}

// The open folder chooser, shown on top of the program.
GtkFileChooser* open_folder_chooser() {
    const auto found = open_folder_choosers();
    return found.empty() ? nullptr : GTK_FILE_CHOOSER(found.back());
}

std::string current_folder(GtkFileChooser* chooser) {
    char* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string text = folder != nullptr ? folder : "";
    g_free(folder);
    return text;
}

// The user opens `folder` in the chooser and accepts it.
void choose(GtkFileChooser* chooser, const std::filesystem::path& folder) {
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder.c_str()));
    ASSERT_TRUE(support::pump_until([&] { return current_folder(chooser) == folder.string(); }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
}

class DesktopServicesTest : public ::testing::Test {
  protected:
    DesktopServicesTest() { table_->add(desktop::desktop_command_rows({})); }

    // Runs `body` inside an application, with the window "main" showing its page when asked;
    // that page's calls reach the same rows.
    enum class Scene { main_window, no_window };
    void run(Scene scene, const std::function<void()>& body) {
        const int status =
            support::run_application("desktopservices", [&](shell::Application& app) {
                scope_ = {};
                scope_.app = &app;
                app_ = &app;
                std::optional<support::MainWindowPages> pages;
                if (scene == Scene::main_window) {
                    auto opened = support::open_main_window_pages(app, 640, 480, table_);
                    ASSERT_TRUE(opened.has_value()) << opened.error();
                    pages = std::move(*opened);
                    window_ = &pages->window;
                }
                body();
                scope_ = {};
                app_ = nullptr;
                window_ = nullptr;
                if (pages) {
                    pages->pages.reset();
                }
            });
        EXPECT_EQ(status, 0);
    }

    // Dispatches a call and hands back the slot its answer comes to.
    std::shared_ptr<AnswerSlot> start(std::string name, json payload = json::object()) {
        auto slot = std::make_shared<AnswerSlot>();
        EXPECT_TRUE(table_->dispatch(shell::Call{.name = std::move(name),
                                                .payload = std::move(payload),
                                                .window_label = "main",
                                                .webview_label = "main",
                                                .responder = shell::Responder(slot)},
                                    scope_));
        return slot;
    }

    // The call's answer, with the loop running meanwhile; none when it does not come in time.
    static std::optional<Answer> wait(const AnswerSlot& slot,
                                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        support::pump_until([&] { return slot.answer().has_value(); }, limit);
        return slot.answer();
    }

    std::optional<Answer> call(std::string name, json payload = json::object()) {
        return wait(*start(std::move(name), std::move(payload)));
    }

    static void expect_json(const std::optional<Answer>& answer, const json& value) {
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_EQ(answer->kind, Answer::Kind::json) << answer->body;
        EXPECT_EQ(json::parse(answer->body), value);
    }

    static void expect_error(const std::optional<Answer>& answer, const std::string& message) {
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_EQ(answer->kind, Answer::Kind::error);
        EXPECT_EQ(answer->body, message);
    }

    const shell::Application& app() const { return *app_; }
    const shell::Window& window() const { return *window_; }

    // The main window's web view once its page has loaded and it has a size; null without one.
    WebKitWebView* main_page() const {
        GtkWidget* content = shell::gtk::content(window());
        WebKitWebView* view = WEBKIT_IS_WEB_VIEW(content) ? WEBKIT_WEB_VIEW(content) : nullptr;
        const bool ready = view != nullptr && support::pump_until([&] {
            return !webkit_web_view_is_loading(view) &&
                   gtk_widget_get_allocated_width(GTK_WIDGET(view)) > 1;
        });
        return ready ? view : nullptr;
    }

  private:
    std::shared_ptr<shell::commands::CommandTable> table_ =
        std::make_shared<shell::commands::CommandTable>();
    shell::commands::CallScope scope_;
    const shell::Application* app_ = nullptr;
    const shell::Window* window_ = nullptr;
};

TEST_F(DesktopServicesTest, ClipboardTextRoundTripsThroughTheDesktopClipboard) {
    run(Scene::no_window, [&] {
        GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        for (const std::string text :
             {"plain", "  kept as it is \n", "ünïcødé ✓ 漢字", "line one\nline two\ttab", ""}) {
            expect_json(call("clipboard_write_text", {{"text", text}}), nullptr);
            expect_json(call("clipboard_read_text"), text);
            // What another program pasting would get.
            char* pasted = gtk_clipboard_wait_for_text(board);
            EXPECT_EQ(std::string(pasted != nullptr ? pasted : "<none>"), text);
            g_free(pasted);
        }
        // Text another owner put there.
        gtk_clipboard_set_text(board, "from elsewhere", -1);
        expect_json(call("clipboard_read_text"), "from elsewhere");
        // No text at all.
        gtk_clipboard_clear(board);
        expect_json(call("clipboard_read_text"), "");
    });
}

// The engine's side of a snapshot, played the way each of its outcomes comes.
enum class Engine { picture, no_picture, twice, never, dropped, no_view };

class ScriptedSnapshotPages final : public shell::AppPages {
  public:
    explicit ScriptedSnapshotPages(Engine engine) : engine_(engine) {}

    base::Status snapshot_png_on_main(
        std::string_view, std::move_only_function<void(std::optional<std::string>)> done) override {
        switch (engine_) {
            case Engine::picture:
                done(std::string("png bytes"));
                break;
            case Engine::no_picture:
                done(std::nullopt);
                break;
            case Engine::twice:
                done(std::string("first"));
                done(std::string("second"));
                break;
            case Engine::never:
                kept_ = std::move(done);
                break;
            case Engine::dropped:
                break;
            case Engine::no_view:
                return base::fail("no web view");
        }
        return {};
    }

    base::Result<shell::Window> create_window_on_main(const shell::WindowEntry&,
                                                      shell::PageWindowOptions) override {
        return base::fail("no windows here");
    }
    void evaluate(std::string, std::string) override {}
    void set_page_script(std::string, std::string, std::string) override {}
    base::Status clear_caches_and_reload(std::string, std::function<void()>) override { return {}; }
    void emit(std::string, nlohmann::ordered_json) override {}
    base::Status emit_to(std::string, std::string, nlohmann::ordered_json) override { return {}; }
    std::shared_ptr<shell::EventRelay> event_relay() const override { return nullptr; }

  private:
    Engine engine_;
    std::move_only_function<void(std::optional<std::string>)> kept_;
};

TEST_F(DesktopServicesTest, CaptureAnswersEachOutcomeOfTheEngineOnce) {
    struct Case {
        Engine engine;
        base::Result<std::string> answer;
    };
    const Case cases[] = {
        {Engine::picture, base::base64::encode("png bytes")},
        {Engine::no_picture, base::fail("couldn't capture the window")},
        {Engine::twice, base::base64::encode("first")},
        {Engine::never, base::fail("the screenshot timed out")},
        {Engine::dropped, base::fail("the screenshot was cancelled")},
        {Engine::no_view, base::fail("the main window is not ready")},
    };
    run(Scene::main_window, [&] {
        for (const auto& c : cases) {
            auto pages = std::make_shared<ScriptedSnapshotPages>(c.engine);
            // Started on the main thread, like the command's row; answered later, once.
            auto answers = std::make_shared<std::vector<base::Result<std::string>>>();
            window_capture::capture_main_window(
                app(), pages, [answers](base::Result<std::string> answer) { answers->push_back(std::move(answer)); },
                std::chrono::milliseconds(300));
            ASSERT_TRUE(support::pump_until([&] { return !answers->empty(); })) << static_cast<int>(c.engine);
            EXPECT_EQ(answers->front(), c.answer) << static_cast<int>(c.engine);
            EXPECT_EQ(answers->size(), 1U) << static_cast<int>(c.engine);
        }
    });
}

TEST_F(DesktopServicesTest, CaptureWithoutAMainWindowSaysSo) {
    run(Scene::no_window,
        [&] { expect_error(call("capture_main_window"), "the main window is not open"); });
}

TEST_F(DesktopServicesTest, FolderChooserAnswersWhenTheUserDoesAndOtherCallsAreServedMeanwhile) {
    const support::TempDir home;
    std::filesystem::create_directories(home / "start");
    std::filesystem::create_directories(home / "chosen");
    run(Scene::no_window, [&] {
        const auto picked = start("pick_workspace_directory",
                                  {{"initialPath", "  " + (home / "start").string() + "\n"}});
        GtkFileChooser* chooser = nullptr;
        ASSERT_TRUE(
            support::pump_until([&] { return (chooser = open_folder_chooser()) != nullptr; }));
        // Opened on the suggested folder, trimmed (the chooser shows it once it has read it).
        EXPECT_TRUE(support::pump_until([&] {
            return current_folder(chooser) == (home / "start").string();
        })) << current_folder(chooser);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        // The chooser waits for the user without holding up the program's other calls.
        expect_json(call("clipboard_write_text", {{"text", "while choosing"}}), nullptr);
        expect_json(call("clipboard_read_text"), "while choosing");
        EXPECT_FALSE(picked->answer().has_value());

        choose(chooser, home / "chosen");
        expect_json(wait(*picked), (home / "chosen").string());
        EXPECT_TRUE(support::pump_until([] { return open_folder_chooser() == nullptr; }));

        // A folder name that is not UTF-8 comes back as text, with U+FFFD for the stray byte.
        const auto odd = home / "odd\xff name";
        std::filesystem::create_directories(odd);
        const auto picked_odd =
            start("pick_workspace_directory", {{"initialPath", home.path().string()}});
        ASSERT_TRUE(
            support::pump_until([&] { return (chooser = open_folder_chooser()) != nullptr; }));
        choose(chooser, odd);
        expect_json(wait(*picked_odd), (home / "odd\uFFFD name").string());
    });
}

TEST_F(DesktopServicesTest, FolderChooserIsModalOverTheMainWindowAndOneAtATime) {
    // In a process of its own, which ends without the leak check at exit: a web view and the
    // chooser together outgrow the first block of GLib's table of names, and GLib drops that
    // block on purpose when it grows (its lookups take no lock). The leak checker sees only
    // GLib's allocator in that block's history, so it cannot tell it from a leak of ours.
    support::expect_in_fresh_process([&] {
        const support::TempDir home;
        std::filesystem::create_directories(home / "chosen");
        run(Scene::main_window, [&] {
            WebKitWebView* view = main_page();
            ASSERT_NE(view, nullptr);
            // The page asks twice, then makes a call that is served after both asks.
            const auto asked = support::call_js(view, R"(
                window.__picks = [];
                for (const start of [)" + json(home.path().string()).dump() + R"(, '/']) {
                  window.__CASEMENT__.invoke('pick_workspace_directory', { initialPath: start })
                    .then((path) => __picks.push(path), (e) => __picks.push('failed: ' + e));
                }
                return await window.__CASEMENT__.invoke('clipboard_read_text').then(() => 'served');)");
            EXPECT_EQ(asked ? *asked : asked.error(), "\"served\"");
            const auto choosers = open_folder_choosers();
            for (GtkWindow* chooser : choosers) {
                EXPECT_EQ(gtk_window_get_transient_for(chooser), shell::gtk::native_window(window()));
                EXPECT_TRUE(gtk_window_get_modal(chooser));
            }
            ASSERT_EQ(choosers.size(), 1u) << "one chooser for both asks";
            EXPECT_TRUE(support::pump_until([&] {
                return current_folder(GTK_FILE_CHOOSER(choosers[0])) == home.path().string();
            })) << "opened on the first ask's folder";

            // The user's one answer settles both.
            choose(GTK_FILE_CHOOSER(choosers[0]), home / "chosen");
            ASSERT_TRUE(support::wait_for_js(view, "window.__picks.length === 2"));
            const auto picks = support::call_js(view, "return window.__picks;");
            EXPECT_EQ(json::parse(picks.value_or("null")),
                      json::array({(home / "chosen").string(), (home / "chosen").string()}));
            EXPECT_TRUE(support::pump_until([] { return open_folder_chooser() == nullptr; }));

            // The next ask opens a chooser of its own.
            ASSERT_TRUE(support::call_js(view, R"(
                window.__picks = [];
                window.__CASEMENT__.invoke('pick_workspace_directory', {}).then((path) => __picks.push(path));
                return true;)").has_value());
            GtkFileChooser* chooser = nullptr;
            ASSERT_TRUE(
                support::pump_until([&] { return (chooser = open_folder_chooser()) != nullptr; }));
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            ASSERT_TRUE(support::wait_for_js(view, "window.__picks.length === 1"));
            EXPECT_EQ(support::call_js(view, "return window.__picks;").value_or(""), "[null]");
        });
        return 0;
    });
}

TEST_F(DesktopServicesTest, FolderChooserGivesNullWhenTheUserCancels) {
    run(Scene::no_window, [&] {
        for (const json& payload :
             {json::object(), json{{"initialPath", "   "}}, json{{"initialPath", nullptr}}}) {
            const auto picked = start("pick_workspace_directory", payload);
            GtkFileChooser* chooser = nullptr;
            ASSERT_TRUE(support::pump_until([&] {
                return (chooser = open_folder_chooser()) != nullptr;
            })) << payload.dump();
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            expect_json(wait(*picked), nullptr);
            EXPECT_TRUE(support::pump_until([] { return open_folder_chooser() == nullptr; }));
        }
        // Closing the chooser's window is cancelling it too.
        const auto picked = start("pick_workspace_directory");
        GtkFileChooser* chooser = nullptr;
        ASSERT_TRUE(
            support::pump_until([&] { return (chooser = open_folder_chooser()) != nullptr; }));
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
        expect_json(wait(*picked), nullptr);
    });
}

}  // namespace
