// Restarting the program (the page's relaunch_app and restart_to_apply_update, the tray's
// restart item): the new image keeps the launch's flags but not its deep links, and a restart
// whose new image cannot start answers the call with the reason and leaves the program running
// as before, sidecar included.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/launch_context.h"
#include "app/commands.h"
#include "app/desktop_backend.h"
#include "app/native_updates.h"
#include "app/setup.h"
#include "backend/supervision.h"
#include "shell/application.h"
#include "support/application_harness.h"
#include "support/child_role.h"
#include "support/process_watch.h"
#include "support/recording_reply.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOut = "KESTROVA_TEST_OUT";

std::optional<pid_t> sidecar_pid(backend::DesktopBackendState& state) {
    auto process = state.child.lock();
    return process->has_value() ? std::optional<pid_t>((*process)->pid()) : std::nullopt;
}

// Both restart commands, on a program whose own executable can no longer be started.
void restart_that_cannot_start() {
    support::TempDir workspace;
    ::setenv("TRELK_CODE_SIDECAR_BIN", KESTROVA_DEMO_SIDECAR, 1);
    auto created = shell::Application::create({support::unique_identifier("restart"), {"kestrova"}});
    ASSERT_TRUE(created) << created.error();
    shell::Application& app = **created;

    app::Program program;
    program.context = std::make_shared<app::LaunchContext>(
        app::LaunchContext{workspace.path().string(), workspace.path().string()});
    app::create_records(app, program);
    program.keep_alive = std::make_shared<app::SidecarKeepAlive>(program.backend_state, [&program] {
        return app::ensure_desktop_backend_started(program.backend_state, *program.context, program.data_home);
    });
    ASSERT_TRUE(program.keep_alive->start());
    const auto table = app::make_command_table(
        app::CommandServices{.application = {.resume_sidecar = [&program] { app::resume_sidecar(program); }}});

    for (const std::string command : {"relaunch_app", "restart_to_apply_update"}) {
        const auto started =
            app::ensure_desktop_backend_started(program.backend_state, *program.context, program.data_home);
        ASSERT_TRUE(started) << started.error();
        const auto before = sidecar_pid(*program.backend_state);
        ASSERT_TRUE(before.has_value());

        std::vector<shell::Answer> answers;
        shell::commands::CallScope scope;
        scope.app = &app;
        scope.states = &app.state();
        ASSERT_TRUE(table->dispatch(support::recorded_call(command, answers), std::move(scope)));

        ASSERT_EQ(answers.size(), 1u) << command;
        EXPECT_EQ(answers[0].kind, shell::Answer::Kind::error) << command;
        EXPECT_EQ(answers[0].body, "could not restart the application: Permission denied") << command;
        // Not half-stopped: starts are allowed again, a new sidecar runs and is kept alive.
        EXPECT_FALSE(program.backend_state->is_shutting_down()) << command;
        const auto after = sidecar_pid(*program.backend_state);
        ASSERT_TRUE(after.has_value()) << command;
        EXPECT_NE(*after, *before) << command;
        EXPECT_TRUE(backend::wait_for_desktop_backend_endpoint(*program.backend_state, 15s)) << command;
        EXPECT_TRUE(program.keep_alive->running()) << command;
    }
    program.backend_state->stop();
}

TEST(ProgramRestartChild, Role) {
    const char* role = std::getenv(support::kChildRoleVariable);
    if (role == nullptr) {
        GTEST_SKIP() << "runs only as the child of ProgramRestart";
    }
    if (std::string(role) == "restart-refused") {
        // Nobody, not even the superuser, may start a file without an execute permission.
        ASSERT_EQ(::chmod(fs::read_symlink("/proc/self/exe").c_str(), 0644), 0);
        restart_that_cannot_start();
        return;
    }
    if (std::string(role) == "restart-first") {
        ::setenv(support::kChildRoleVariable, "restart-second", 1);
        auto app = shell::Application::create({support::unique_identifier("restart"), support::own_command_line()});
        ASSERT_TRUE(app) << app.error();
        backend::DesktopBackendState backend_state;
        const auto failed = app::restart_application(**app, backend_state, {});
        ADD_FAILURE() << "the process was not replaced: " << (failed ? "no reason" : failed.error());
        return;
    }
    std::ofstream out(std::getenv(kOut));
    for (const auto& argument : support::own_command_line()) {
        out << argument << '\n';
    }
}

// Runs `exe` with `arguments` in the role `role`; gives its wait status.
int run_child(const std::string& exe, const std::vector<std::string>& arguments, const char* role,
              const std::string& out = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(support::kChildRoleVariable, role, 1);
        ::setenv(kOut, out.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "could not run " << exe;
    }
    return status;
}

TEST(ProgramRestart, TheRestartedProgramKeepsTheFlagsButNotTheDeepLinks) {
    support::TempDir dir;
    const std::string exe = fs::read_symlink("/proc/self/exe");
    const std::string out = dir / "restarted.txt";
    const std::vector<std::string> arguments{exe,
                                             "--gtest_filter=ProgramRestartChild.Role",
                                             "--hidden",
                                             "kestrova://plugins/install?id=acme:tool&v=1.2.0",
                                             "DravenMill://doctor",
                                             "kestrova:doctor",
                                             "--gtest_color=no"};
    const int status = run_child(exe, arguments, "restart-first", out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Only what the desktop passes as a deep link goes; a look-alike without "//" is no link.
    EXPECT_EQ(lines, (std::vector<std::string>{exe, "--gtest_filter=ProgramRestartChild.Role", "--hidden",
                                               "kestrova:doctor", "--gtest_color=no"}));
}

TEST(ProgramRestart, ARestartThatCannotStartTheNewProgramAnswersWhyAndBringsTheSidecarBack) {
    support::TempDir dir;
    // A copy of this program, whose file the child makes impossible to start.
    const std::string exe = dir / "app-under-test";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), exe);
    const int status = run_child(exe, {exe, "--gtest_filter=ProgramRestartChild.Role", "--gtest_color=no"},
                                 "restart-refused");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": see the child's report above";
}

}  // namespace
