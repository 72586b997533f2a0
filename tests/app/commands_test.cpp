/*
 * Checks the command table the program builds: the names it holds, the run mode of each, and how a
 * few commands answer when dispatched. A test builds the table from CommandServices, dispatches a
 * Call with a CallScope, and reads what the call's responder delivered to a recording channel.
 * Commands that answer later need the main loop to be pumped before there is anything to read.
 * Tests that change the environment run in a process of their own, where Checks gathers the
 * failures and the returned status reports them.
 */
#include "app/commands.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app/desktop_action_queue.h"
#include "app/mcp_settings.h"
#include "backend/desktop_backend_state.h"
#include "desktop/os_permission_probe.h"
#include "shell/state_registry.h"
#include "support/fake_secret_store.h"
#include "support/notification_server.h"
#include "support/private_bus.h"
#include "support/recording_reply.h"
#include "support/silent_notification_server.h"
#include "support/stand_in_application.h"
#include "support/temp_dir.h"

namespace app {
namespace {

using shell::commands::RunMode;

TEST(ProgramCommandTable, HoldsTheBuiltCommandsWithTheirRunModes) {
    // Nothing is dispatched in this test, so null services and folders that do not exist are
    // enough to build the table.
    const auto table = make_command_table(CommandServices{
        .desktop = {.terminals = nullptr,
                    .permission_probe = nullptr,
                    .secret_store = std::make_shared<support::FakeSecretStore>(),
                    .avatars_root = "/nonexistent-data-home/avatars",
                    .data_home = "/nonexistent-data-home"}});
    // Commands whose subsystem exists; the others are added with their operations.
    const std::map<std::string, RunMode> expected = {
        {"quit_app", RunMode::main},
        {"relaunch_app", RunMode::main},
        {"get_desktop_backend_endpoint", RunMode::task_pool},
        {"drain_desktop_actions", RunMode::main},
        {"open_mcp_settings_file", RunMode::task_pool},
        {"set_app_icon", RunMode::main},
        {"set_tray_status", RunMode::main},
        {"get_update_status", RunMode::main},
        {"check_for_update_now", RunMode::task_pool},
        {"restart_to_apply_update", RunMode::main},
        {"show_session_notification", RunMode::main},
        {"updater_settings_get", RunMode::main},
        {"updater_settings_set", RunMode::main},
        {"live_update_status", RunMode::task_pool},
        {"live_update_ui_ready", RunMode::task_pool},
        {"live_update_check_now", RunMode::main},
        {"reset_ui_cache", RunMode::main},
        {"terminal_open", RunMode::main},
        {"terminal_write", RunMode::main},
        {"terminal_resize", RunMode::main},
        {"terminal_close", RunMode::main},
        {"os_permissions_check", RunMode::task_pool},
        {"os_permission_request", RunMode::task_pool},
        {"os_permission_open_settings", RunMode::main},
        {"login_item_get", RunMode::main},
        {"login_item_set", RunMode::main},
        {"clipboard_write_text", RunMode::main},
        {"clipboard_read_text", RunMode::main},
        {"capture_main_window", RunMode::main},
        {"pick_workspace_directory", RunMode::main},
        {"cloud_credential_get", RunMode::main},
        {"cloud_credential_set", RunMode::main},
        {"cloud_credential_delete", RunMode::main},
        {"list_avatars", RunMode::main},
        {"get_selected_avatar", RunMode::main},
        {"set_selected_avatar", RunMode::main},
        {"set_avatar_enabled", RunMode::main},
        {"handle_avatar_overlay_action", RunMode::main},
        {"native_glass_settings_get", RunMode::main},
        {"native_glass_settings_set", RunMode::main},
        {"set_native_glass_theme", RunMode::main},
        {"browser_open", RunMode::main},
        {"browser_set_bounds", RunMode::main},
        {"browser_command", RunMode::main},
        {"browser_close", RunMode::main},
        {"browser_open_devtools", RunMode::main},
        {"browser_pick", RunMode::main},
        {"browser_capabilities", RunMode::main},
        {"browser_show_download", RunMode::main},
        {"browser_store_read", RunMode::main},
        {"browser_store_write", RunMode::main},
        {"browser_bookmarks_pick_import", RunMode::main},
        {"browser_bookmarks_pick_export", RunMode::main},
        {"browser_eval", RunMode::main},
        {"browser_snapshot", RunMode::main},
        {"browser_screenshot", RunMode::task_pool},
        {"browser_page_security", RunMode::main},
        {"browser_site_data_list", RunMode::main},
        {"browser_site_data_clear", RunMode::main},
    };
    auto names = table->names();
    // The map iterates in key order, so sorting the table's names makes the two lists comparable.
    // Equality then catches a missing, an extra and a repeated name.
    std::ranges::sort(names);
    std::vector<std::string> expected_names;
    for (const auto& [name, mode] : expected) {
        expected_names.push_back(name);
        // Asks only about expected names; a command that is in the table but not in the map shows
        // up in the list comparison below.
        EXPECT_EQ(table->mode_of(name), mode) << name;
    }
    EXPECT_EQ(names, expected_names);
}

// The command answers once the post completes: with a notification server that never answers,
// a failure after the delivery's bound, while the main loop serves other calls meanwhile.
TEST(ProgramCommandTable, ShowSessionNotificationAnswersLaterAndNeverHoldsTheMainThread) {
    if (::access(support::kBusDaemon, X_OK) != 0) {
        GTEST_SKIP() << "needs dbus-daemon";
    }
    // The bus address set below is an environment variable of the whole process, so it must not
    // leak into other tests. The body returns 0 only if no check failed.
    support::expect_in_fresh_process([] {
        support::Checks check;
        // The order of these locals matters: the bus lives in the folder and the server connects
        // to the bus, and destruction runs the other way round.
        const support::TempDir folder;
        const support::PrivateBus bus(folder.path());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        // The name has an owner, so the post fails by running out of time and not because there is
        // no server to call.
        const support::SilentNotificationServer server(bus.address());
        check(server.ready(), "the silent server owns the name");

        // The action state starts with nothing queued, which is why the drain command further down
        // answers with an empty array.
        const auto table =
            make_command_table(CommandServices{.application = {.actions = std::make_shared<DesktopActionState>(),
                                                                .identifier = "app.kestrova.test"}});
        shell::StateRegistry states;
        // Bundles what a call needs behind one address, since the GLib timer callback can capture
        // nothing and receives a single pointer. The table and the registry are borrowed from the
        // locals above.
        struct Calls {
            const shell::commands::CommandTable* table;
            shell::StateRegistry* states;
            std::vector<shell::Answer> answers;
            void send(std::string name, nlohmann::json payload) {
                shell::commands::CallScope scope;
                scope.states = states;
                // Every call gets its own channel, but all of them append to the same vector, so
                // an index in it is the order of answering, not of sending.
                table->dispatch(shell::Call{std::move(name), std::move(payload), "main", "main",
                                            shell::Responder(std::make_shared<support::RecordingChannel>(answers))},
                                std::move(scope));
            }
        } calls{table.get(), &states, {}};

        calls.send("show_session_notification", {{"title", "Done"}, {"body", "Tests passed"}, {"sessionId", "s-1"}});
        // The main loop has not been pumped yet, so this shows that dispatch returned without
        // waiting for the server.
        check(calls.answers.empty(), "not answered while the server is asked");
        // Another main-thread call, made while the first waits.
        g_timeout_add(
            200,
            [](gpointer data) -> gboolean {
                // Fires about 200 ms after the notification was sent, well inside its 4 second
                // bound, so the first call is still waiting.
                static_cast<Calls*>(data)->send("drain_desktop_actions", nlohmann::json::object());
                // Makes the timer fire once; a repeat would add further answers and the count of
                // two could be missed.
                return G_SOURCE_REMOVE;
            },
            &calls);
        check(support::pump_until([&] { return calls.answers.size() == 2; }), "both calls are answered");
        // A timed-out wait has already been counted as a failure; this guard keeps the indexing
        // below in range.
        if (calls.answers.size() == 2) {
            // Sent second but answered first: the drain lands at index 0 after about 200 ms, the
            // notification's error at index 1 after about 4 seconds. If the post blocked the main
            // thread, the timer could not run until it had ended and the order would be reversed.
            check(calls.answers[0].kind == shell::Answer::Kind::json && calls.answers[0].body == "[]",
                  "the other call was served first: " + calls.answers[0].body);
            check(calls.answers[1].kind == shell::Answer::Kind::error &&
                      calls.answers[1].body ==
                          "failed showing notification: the notification server did not answer within 4 seconds",
                  "then the notification failed: " + calls.answers[1].body);
        }
        return check.failures == 0 ? 0 : 1;
    });
}

// The settings file is made on a worker and handed to the desktop's editor from the main loop;
// the call answers once the editor has been started, with the path, or with the reason it could
// not be. Runs in a fresh process: GIO reads the desktop's handlers once per process.
TEST(ProgramCommandTable, OpenMcpSettingsFileAnswersOnceTheEditorHasBeenStarted) {
    support::expect_in_fresh_process([] {
        support::Checks check;
        const support::TempDir folder;
        // Registered for several types so that the editor is found whether the file is taken for
        // JSON, plain text or unknown data. The %f asks for a plain path as the argument, which is
        // what is compared below.
        const support::StandInApplication editor(
            folder, "editor", {"application/json", "text/plain", "application/octet-stream"}, "%f");
        // Nothing of the system's: a folder then has no application to open it.
        ::setenv("XDG_DATA_DIRS", (folder / "no-system-data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder / "no-system-config").c_str(), 1);
        ::unsetenv(kMcpSettingsPathVariable);
        // The home folder is not created here, so the command has to make the missing folders
        // itself.
        const auto table = make_command_table(CommandServices{.application = {.data_home = folder / "home"}});
        // Sends one call and pumps the main loop until it is answered, because the work moves from
        // a worker back to that loop. Each call has its own box, shared with the responder, so
        // answers from two calls cannot mix.
        const auto answer_to_call = [&] {
            auto box = std::make_shared<support::AnswerBox>();
            shell::commands::CallScope scope;
            table->dispatch(shell::Call{"open_mcp_settings_file", nlohmann::json::object(), "main", "main",
                                        shell::Responder(box)},
                            std::move(scope));
            check(support::pump_until([&] { return !box->answers().empty(); }), "the call was never answered");
            const auto answers = box->answers();
            // An empty answer after a timeout lets the checks that follow fail with their messages
            // instead of reading the front of an empty list.
            return answers.empty() ? shell::Answer{} : answers.front();
        };

        // The default place below the data home, used because the overriding variable was unset
        // above.
        const std::filesystem::path file = folder / "home/data/settings/trelk_mcp_settings.json";
        const shell::Answer opened = answer_to_call();
        // The body is JSON text, so the expected path is dumped as a quoted string before
        // comparing.
        check(opened.kind == shell::Answer::Kind::json && opened.body == nlohmann::json(file.string()).dump(),
              "the path is the answer: " + opened.body);
        // The answer says that the editor was started, not that it has got as far as recording its
        // argument, so this needs a wait of its own.
        check(support::pump_until([&] { return editor.argument().has_value(); }), "the editor never ran");
        check(editor.argument() == file.string(), "the editor was given \"" + editor.argument().value_or("") + "\"");
        check(folder.read(file) == "{\n  \"mcpServers\": {}\n}\n", "the new file's contents");

        // Points the override at an existing folder. The table was built before the variable was
        // set, so this also shows that the value is not fixed when the table is made.
        std::filesystem::create_directories(folder / "a-folder");
        ::setenv(kMcpSettingsPathVariable, (folder / "a-folder").c_str(), 1);
        const shell::Answer refused = answer_to_call();
        // Only the prefix is fixed; the reason after it comes from elsewhere, so the check asks
        // merely that there is one.
        check(refused.kind == shell::Answer::Kind::error && refused.body.starts_with("failed to open path: ") &&
                  refused.body.size() > std::string("failed to open path: ").size(),
              "a folder no application opens: " + refused.body);
        return check.failures == 0 ? 0 : 1;
    });
}

// The two restart rows read their records in their order, before anything is stopped: a
// missing record fails the call with the shell's message naming the first one missing.
TEST(ProgramCommandTable, TheRestartRowsReadTheirRecordsInOrderBeforeTheyAct) {
    // Default services are enough, since each of these calls must fail on its records before it
    // needs any of them.
    const auto table = make_command_table(CommandServices{});
    // With both records missing, the message names backendState, which shows it is read first.
    // With that one present, the restart command moves on and names updateState. Swapping the two
    // reads would change the second case.
    const struct {
        const char* command;
        bool with_backend_state;
        const char* expected;
    } cases[] = {
        {"relaunch_app", false, "state `backendState` is not managed for command `relaunch_app`"},
        {"restart_to_apply_update", false, "state `backendState` is not managed for command `restart_to_apply_update`"},
        {"restart_to_apply_update", true, "state `updateState` is not managed for command `restart_to_apply_update`"},
    };
    for (const auto& c : cases) {
        shell::StateRegistry states;
        if (c.with_backend_state) {
            states.manage(backend::kBackendStateKey, std::make_shared<backend::DesktopBackendState>());
        }
        std::vector<shell::Answer> answers;
        shell::commands::CallScope scope;
        scope.states = &states;
        // True even though the command fails: the failure travels as an answer, not as the result
        // of dispatch. The answer is read straight away, without pumping a loop, so these commands
        // must answer before dispatch returns.
        ASSERT_TRUE(table->dispatch(support::recorded_call(c.command, answers), std::move(scope)));
        ASSERT_EQ(answers.size(), 1u) << c.command;
        EXPECT_EQ(answers[0].kind, shell::Answer::Kind::error) << c.command;
        EXPECT_EQ(answers[0].body, c.expected);
    }
}

}  // namespace
}  // namespace app
