// A second launch of the program hands its arguments and working directory to the running
// instance and ends with status 0, without setup and without a window. The second launch is
// this same test program started as a child in the role "second-launch".

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/application.h"
#include "support/application_harness.h"
#include "support/child_role.h"
#include "support/temp_dir.h"

namespace {

// Plays both launches of one program: the parent test runs the application and, from its setup
// callback, spawns this executable filtered to the child test. The identifier and the role travel
// in the child's environment, the identifier under the variable named here. The child's `run`
// should return without calling its callbacks, while its arguments and directory arrive in the
// parent's second-launch callback. The parent then leaves its loop once it has seen both the
// launch and the child's exit, in whichever order they come.
constexpr const char* kAppId = "KESTROVA_TEST_APP_ID";

TEST(SingleInstanceChild, SecondLaunch) {
    const char* role = std::getenv(support::kChildRoleVariable);
    // An ordinary run of the whole test program also reaches this test, without the variables set;
    // skipping keeps it from creating an application with a null identifier.
    if (role == nullptr || std::string(role) != "second-launch") {
        GTEST_SKIP() << "runs only as the child of SingleInstance";
    }
    auto app = shell::Application::create({std::getenv(kAppId), {"kestrova", "--hidden", "kestrova://new-session"}});
    ASSERT_TRUE(app.has_value()) << app.error();
    bool set_up = false;
    bool events = false;
    const int status = (*app)->run(
        [&](shell::Application&) -> base::Status {
            set_up = true;
            return {};
        },
        [&](shell::Application&, const shell::RunEvent&) { events = true; });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(set_up);
    EXPECT_FALSE(events);
    // The caller owns the list but not the windows in it, so only the list is freed.
    GList* toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), 0u);
    g_list_free(toplevels);
    // Ends the process at once, without static destructors or exit handlers, and turns failed
    // expectations into exit code 1 for the parent to see.
    std::_Exit(::testing::Test::HasFailure() ? 1 : status);
}

TEST(SingleInstance, ASecondLaunchReachesTheRunningInstanceWithItsArgumentsAndDirectory) {
    support::TempDir launch_dir;
    // The process id keeps test programs running at the same time from taking each other for the
    // running instance.
    const std::string identifier = "com.kestrova.tests.single.p" + std::to_string(getpid());
    auto created = shell::Application::create({identifier, {"kestrova"}});
    ASSERT_TRUE(created.has_value()) << created.error();
    auto& app = **created;

    struct State {
        shell::Application* app = nullptr;
        std::vector<std::vector<std::string>> launches;
        std::string cwd;
        int child_status = -1;
        bool child_done = false;
        // Called after either event. If the child's exit is seen first, `launches` is still empty
        // and the loop goes on until the launch arrives.
        void finish_when_both() {
            if (child_done && !launches.empty()) {
                app->exit(0);
            }
        }
    } state;
    state.app = &app;

    app.on_second_launch([&](shell::Application&, const std::vector<std::string>& arguments, const std::string& cwd) {
        state.launches.push_back(arguments);
        state.cwd = cwd;
        state.finish_when_both();
    });
    support::RunWatchdog watchdog;
    const int status = app.run(
        [&](shell::Application& a) -> base::Status {
            watchdog.arm(a, "the second launch");
            const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
            gchar* argv[] = {const_cast<gchar*>(exe.c_str()),
                             const_cast<gchar*>("--gtest_filter=SingleInstanceChild.SecondLaunch"), nullptr};
            // This is a copy, so the parent's own environment stays unchanged. Setting a variable
            // may move the array, hence the reassignment.
            gchar** env = g_get_environ();
            env = g_environ_setenv(env, support::kChildRoleVariable, "second-launch", TRUE);
            env = g_environ_setenv(env, kAppId, identifier.c_str(), TRUE);
            GPid pid = 0;
            GError* error = nullptr;
            // The child starts in the temporary directory, which the reported directory is
            // compared with at the end. The child watch needs the flag that leaves the child
            // unreaped.
            const gboolean spawned = g_spawn_async(launch_dir.path().c_str(), argv, env, G_SPAWN_DO_NOT_REAP_CHILD,
                                                   nullptr, nullptr, &pid, &error);
            g_strfreev(env);
            if (!spawned) {
                ADD_FAILURE() << error->message;
                g_error_free(error);
                a.exit(1);
                return {};
            }
            g_child_watch_add(
                pid,
                [](GPid child, gint wait_status, gpointer data) {
                    auto* s = static_cast<State*>(data);
                    // A clean exit becomes 0; anything else keeps the raw wait status, so exit
                    // code 1 is stored as 256.
                    s->child_status = g_spawn_check_wait_status(wait_status, nullptr) ? 0 : wait_status;
                    s->child_done = true;
                    g_spawn_close_pid(child);
                    s->finish_when_both();
                },
                &state);
            return {};
        },
        {});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(state.child_done);
    EXPECT_EQ(state.child_status, 0);
    ASSERT_EQ(state.launches.size(), 1u);
    // The program name is not forwarded: three arguments were given and two arrive.
    EXPECT_EQ(state.launches.front(), (std::vector<std::string>{"--hidden", "kestrova://new-session"}));
    EXPECT_EQ(std::filesystem::path(state.cwd), launch_dir.path());
}

}  // namespace
