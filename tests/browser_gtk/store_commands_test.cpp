// The page's own store as the page calls it, through its bridge and the program's browser
// rows, in a real application: entries are written and read off the main thread, each entry's
// calls in the order they came, and a write is answered once it is on disk.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/browser_commands.h"
#include "shell/command_table.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/held_write_turn.h"
#include "support/main_window_pages.h"
#include "support/page_calls.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using support::await_invoke;
using support::invoke;
using support::settled;

// Runs `body` with the main window's page ready to call the browser rows over `app_data`.
void with_store_page(const fs::path& app_data, const std::function<void(WebKitWebView*)>& body) {
    // An ASSERT that fails inside this callback returns from the callback alone, so the test
    // function itself goes on to the status check after the run. The body is called synchronously
    // in here, which is what keeps the caller's reference captures valid.
    const int status = support::run_application("storecommands", [&](shell::Application& app) {
        auto table = std::make_shared<shell::commands::CommandTable>();
        // The browser rows are added before the table is handed to the window's pages, and
        // app_data becomes the folder that the store's entries live under.
        table->add(browser::browser_command_rows({.app_data_directory = app_data}));
        auto scene = support::open_main_window_pages(app, 640, 480, table);
        ASSERT_TRUE(scene) << scene.error();
        auto* view = WEBKIT_WEB_VIEW(shell::gtk::content(scene->window));
        // The body calls through the bridge at once, so it must not start until the page has this
        // object.
        ASSERT_TRUE(support::wait_for_js(view, "window.__CASEMENT__"));
        body(view);
        // The pages are let go while the application is still running, and only after the body has
        // finished with the view.
        scene->pages.reset();
    });
    EXPECT_EQ(status, 0);
}

// Holds back the disk write of one entry, queues five calls on it, and shows that the page and
// another entry still get answers. Releasing the hold must then settle the five in the order they
// were sent.
TEST(StoreCommands, AWriteWaitingOnTheDiskHoldsUpNeitherThePageNorOtherEntries) {
    const support::TempDir root;
    const fs::path app_data = root / "app";
    with_store_page(app_data, [&](WebKitWebView* view) {
        // Gives the entry a known content, so that later checks can tell an untouched file from
        // one that a held write has reached.
        EXPECT_EQ(invoke(view, "browser_store_write", "{name: 'tabs', data: '[0]'}"), R"({"ok":null})");
        EXPECT_EQ(root.read("app/browser/tabs.json"), "[0]");

        // The hold is on one path: the entry 'tabs' is stored as browser/tabs.json under app_data,
        // so 'notes' is not affected.
        support::HeldWriteTurn slow(app_data / "browser/tabs.json");
        // These calls are started without waiting for answers. The first field is a label, by
        // which settled and await_invoke find the call again.
        ASSERT_TRUE(support::start_invokes(view, {
                                                     {"one", "browser_store_write", "{name: 'tabs', data: 'one'}"},
                                                     {"two", "browser_store_write", "{name: 'tabs', data: 'two'}"},
                                                     {"read-two", "browser_store_read", "{name: 'tabs'}"},
                                                     {"three", "browser_store_write", "{name: 'tabs', data: 'three'}"},
                                                     {"read-three", "browser_store_read", "{name: 'tabs'}"},
                                                 }));
        // The main thread goes on serving the page, and other entries go by.
        EXPECT_EQ(invoke(view, "browser_store_write", "{name: 'notes', data: 'n'}"), R"({"ok":null})");
        EXPECT_EQ(invoke(view, "browser_store_read", "{name: 'notes'}"), R"({"ok":"n"})");
        // An entry that was never written reads as a null result, not as an error.
        EXPECT_EQ(invoke(view, "browser_store_read", "{name: 'never'}"), R"({"ok":null})");
        // The reads must wait as well: one that overtook the writes would answer with the old
        // "[0]". The round trips for the other entries come first, which gives a call that wrongly
        // skipped the wait a chance to show itself.
        for (const char* call : {"one", "two", "read-two", "three", "read-three"}) {
            EXPECT_FALSE(settled(view, call)) << call << " was answered before its entry was written";
        }
        EXPECT_EQ(root.read("app/browser/tabs.json"), "[0]");

        slow.release();
        EXPECT_EQ(await_invoke(view, "one"), R"({"ok":null})");
        EXPECT_EQ(await_invoke(view, "two"), R"({"ok":null})");
        // The write of 'three' was already queued when this read ran, yet the read must see 'two',
        // the write just before it.
        EXPECT_EQ(await_invoke(view, "read-two"), R"({"ok":"two"})");
        EXPECT_EQ(await_invoke(view, "three"), R"({"ok":null})");
        EXPECT_EQ(await_invoke(view, "read-three"), R"({"ok":"three"})");
        EXPECT_EQ(root.read("app/browser/tabs.json"), "three");
    });
}

TEST(StoreCommands, ManyWritesInARowEndWithTheLastAndEachReadSeesTheWriteBeforeIt) {
    const support::TempDir root;
    const fs::path app_data = root / "app";
    with_store_page(app_data, [&](WebKitWebView* view) {
        std::vector<support::PageCall> calls;
        for (int i = 0; i < 40; ++i) {
            const std::string value = "v" + std::to_string(i);
            calls.push_back({"write-" + value, "browser_store_write", "{name: 'list', data: '" + value + "'}"});
            // Adds a read after the writes of v9, v19, v29 and v39, which makes 44 calls in all.
            if (i % 10 == 9) {
                calls.push_back({"read-" + value, "browser_store_read", "{name: 'list'}"});
            }
        }
        ASSERT_TRUE(support::start_invokes(view, calls));
        for (const support::PageCall& call : calls) {
            // The label carries the value: "read-v9" gives "v9", the data of the write queued just
            // before that read.
            const std::string value = call.name.substr(call.name.find('-') + 1);
            // For v9 the raw string pieces join to {"ok":"v9"}, while a write answers with null.
            const std::string expected =
                call.command == "browser_store_read" ? R"({"ok":")" + value + R"("})" : R"({"ok":null})";
            EXPECT_EQ(await_invoke(view, call.name), expected) << call.name;
        }
        EXPECT_EQ(root.read("app/browser/list.json"), "v39");
    });
}

TEST(StoreCommands, RefusalsAndFailuresReachThePage) {
    const support::TempDir root;
    const fs::path app_data = root / "app";
    // A folder where the entry belongs: the write fails, and says why once it has tried.
    fs::create_directories(app_data / "browser/blocked.json");
    with_store_page(app_data, [&](WebKitWebView* view) {
        // The expected text contains a parenthesis followed by a quote, which would end a plain
        // raw string early, hence the x delimiter.
        EXPECT_EQ(invoke(view, "browser_store_write", "{name: 'blocked', data: 'x'}"),
                  R"x({"error":"Is a directory (os error 21)"})x");
        EXPECT_EQ(invoke(view, "browser_store_read", "{name: 'blocked'}"),
                  R"x({"error":"Is a directory (os error 21)"})x");
        // A capital letter is refused, not folded to 'tabs', and the page gets a naming error
        // instead of one from the file system.
        EXPECT_EQ(invoke(view, "browser_store_write", "{name: 'Tabs', data: 'x'}"),
                  R"({"error":"invalid store name"})");
        // Reads check the name too: the underscore gives the same refusal, where a valid name with
        // no entry would give null.
        EXPECT_EQ(invoke(view, "browser_store_read", "{name: 'a_b'}"), R"({"error":"invalid store name"})");
    });
}

}  // namespace
