// The bookmark commands with GTK's own file chooser on screen: the dialog answers through its
// response, as a user's click gives it, and the program keeps serving commands meanwhile.

#include "browser/bookmark_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "browser/browser_commands.h"
#include "shell/command_table.h"
#include "support/answer_log.h"
#include "support/gtk_harness.h"
#include "support/recording_reply.h"
#include "support/temp_dir.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;

// What the program's crash reporting does around dialogs, without its reports.
base::Status recover(const std::function<void()>& dialog) {
    // Runs the dialog's code and turns a panic into a failed status, with the text "panic" when it
    // carries no message. The fixture hands this function to system_file_dialogs.
    if (const auto failure = base::catch_panic(dialog)) {
        return base::fail(failure->message.value_or("panic"));
    }
    return {};
}

// The file chooser on screen, or null.
GtkFileChooser* shown_chooser() {
    // GTK owns the dialog, so the pointer is good only while the dialog exists. The tests look it
    // up again after the main loop has run.
    GtkWidget* dialog = support::shown_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return dialog != nullptr ? GTK_FILE_CHOOSER(dialog) : nullptr;
}

std::string chosen(GtkFileChooser* chooser) {
    // The name is a fresh allocation, or null while nothing is chosen, so it is copied before it
    // is freed. Null becomes an empty string.
    gchar* name = gtk_file_chooser_get_filename(chooser);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

class BookmarkDialogsGtk : public ::testing::Test {
protected:
    void SetUp() override {
        support::init_gtk_once();
        // The real command rows with the real GTK dialogs, so a call takes the whole way from the
        // table through the chooser to the answer. The store's files stay inside the temporary
        // folder.
        table.add(browser::browser_command_rows(browser::BrowserCommandServices{
            .app_data_directory = root / "app", .file_dialogs = system_file_dialogs(recover)}));
    }

    // Dispatches `name` on the main thread as the bridge does; its answers land in `answers`.
    void call(const std::string& name, nlohmann::json payload = nlohmann::json::object()) {
        // The recorded call comes with a responder that adds to `answers`; the payload is filled
        // in afterwards.
        shell::Call sent = support::recorded_call(name, answers);
        sent.payload = std::move(payload);
        // A failed ASSERT leaves this helper but not the test that called it, which goes on. The
        // same holds for respond().
        ASSERT_TRUE(table.dispatch(std::move(sent), {}));
    }

    nlohmann::json answer(std::size_t index) const {
        EXPECT_GT(answers.size(), index);
        // A missing answer is reported and replaced by a text that equals none of the expected
        // values, so the test fails instead of reading past the end.
        if (answers.size() <= index) {
            return "no answer";
        }
        EXPECT_EQ(answers[index].kind, shell::Answer::Kind::json) << answers[index].body;
        return nlohmann::json::parse(answers[index].body);
    }

    // Waits for the chooser, lets `choose` act on it, then gives `response` as its buttons do.
    void respond(const std::function<void(GtkFileChooser*)>& choose, gint response,
                 const std::string& expect_chosen = {}) {
        GtkFileChooser* chooser = nullptr;
        // The chooser does not have to be up when the command returns, so the loop runs until it
        // is. The condition also stores the pointer used below.
        ASSERT_TRUE(support::run_until([&] { return (chooser = shown_chooser()) != nullptr; }));
        choose(chooser);
        // GTK's chooser loads folders in the background, so a file set on it is not selected at
        // once. Responding too early would answer with no file or the wrong one. Cancelling tests
        // pass no name and skip the wait.
        if (!expect_chosen.empty()) {
            ASSERT_TRUE(support::run_until([&] { return chosen(chooser) == expect_chosen; }))
                << "the chooser shows " << chosen(chooser);
        }
        gtk_dialog_response(GTK_DIALOG(chooser), response);
    }

    support::TempDir root;
    shell::commands::CommandTable table;
    std::vector<shell::Answer> answers;
};

TEST_F(BookmarkDialogsGtk, ImportAnswersWhenTheUserChoosesAndServesOtherCommandsMeanwhile) {
    // The file holds a valid "é" and a lone 0xff byte. The import keeps the first and turns the
    // second into U+FFFD, the bytes EF BF BD expected below, where the store would fail on such
    // content.
    const fs::path file = root.write("exported/bookmarks.html", "<dl><dt>caf\xc3\xa9 \xff</dl>");
    call("browser_bookmarks_pick_import");
    ASSERT_TRUE(support::run_until([] { return shown_chooser() != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown_chooser())), "Import bookmarks");
    EXPECT_TRUE(answers.empty());

    // The dialog is open and the main loop is not held: other commands are served meanwhile.
    support::AnswerLog stored;
    // These calls answer into a log of their own, so `answers` stays empty until the import is
    // done. The read must see what the write before it stored.
    for (auto [name, payload] : {std::pair{"browser_store_write", nlohmann::json{{"name", "tabs"}, {"data", "[1]"}}},
                                 std::pair{"browser_store_read", nlohmann::json{{"name", "tabs"}}}}) {
        ASSERT_TRUE(table.dispatch(shell::Call{.name = name,
                                               .payload = payload,
                                               .window_label = {},
                                               .webview_label = {},
                                               .responder = stored.responder()},
                                   {}));
    }
    const auto store_answers = stored.wait_for(2);
    ASSERT_EQ(store_answers.size(), 2U);
    EXPECT_EQ(store_answers[0].body, "null");
    // The stored text comes back as a JSON string, quotes included, and not as the array it
    // spells.
    EXPECT_EQ(store_answers[1].body, "\"[1]\"");
    EXPECT_NE(shown_chooser(), nullptr);
    EXPECT_TRUE(answers.empty());

    respond([&](GtkFileChooser* chooser) { gtk_file_chooser_set_filename(chooser, file.c_str()); }, GTK_RESPONSE_ACCEPT,
            file.string());
    ASSERT_TRUE(support::run_until([&] { return answers.size() == 1; }));
    EXPECT_EQ(answer(0), "<dl><dt>caf\xc3\xa9 \xef\xbf\xbd</dl>");
    EXPECT_TRUE(support::run_until([] { return shown_chooser() == nullptr; }));
}

TEST_F(BookmarkDialogsGtk, ExportWritesWhereTheUserSaves) {
    const fs::path folder = root / "saved";
    fs::create_directories(folder);
    call("browser_bookmarks_pick_export", {{"html", "<dl>mine</dl>"}});
    const fs::path target = folder / "bookmarks.html";
    respond(
        [&](GtkFileChooser* chooser) {
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Export bookmarks");
            gchar* proposed = gtk_file_chooser_get_current_name(chooser);
            EXPECT_STREQ(proposed, "bookmarks.html");
            g_free(proposed);
            // Changing the folder keeps the proposed name, so the file ends up as "bookmarks.html"
            // in `folder`, the path respond() waits for.
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        },
        GTK_RESPONSE_ACCEPT, target.string());
    ASSERT_TRUE(support::run_until([&] { return answers.size() == 1; }));
    EXPECT_EQ(answer(0), target.string());
    EXPECT_EQ(root.read("saved/bookmarks.html"), "<dl>mine</dl>");
}

TEST_F(BookmarkDialogsGtk, CancellingEitherDialogAnswersNullAndWritesNothing) {
    call("browser_bookmarks_pick_import");
    respond([](GtkFileChooser*) {}, GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(support::run_until([&] { return answers.size() == 1; }));
    EXPECT_EQ(answer(0), nullptr);

    const fs::path folder = root / "saved";
    fs::create_directories(folder);
    call("browser_bookmarks_pick_export", {{"html", "<dl></dl>"}});
    // The delete event is what closing the window gives, the other way to cancel. The folder is
    // set first, so a file written by mistake would land where the last check looks.
    respond([&](GtkFileChooser* chooser) { gtk_file_chooser_set_current_folder(chooser, folder.c_str()); },
            GTK_RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(support::run_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(answer(1), nullptr);
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace browser_profile
