// Restarting the program (the page's relaunch_app and restart_to_apply_update, the tray's
// restart item): the new image keeps the launch's flags but not its deep links, a restart whose
// new image cannot start answers the call with the reason and leaves the program running as
// before, sidecar included, an update installed in place under the running program is what the
// sidecar's next start and the restart run, and a write the page asked for just before lands.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/launch_context.h"
#include "app/commands.h"
#include "app/desktop_backend.h"
#include "app/native_updates.h"
#include "app/resources.h"
#include "app/setup.h"
#include "backend/supervision.h"
#include "base/process.h"
#include "browser/store.h"
#include "config/app_config.h"
#include "shell/application.h"
#include "support/application_harness.h"
#include "support/child_role.h"
#include "support/eventually.h"
#include "support/held_write_turn.h"
#include "support/page_calls.h"
#include "support/process_watch.h"
#include "support/program_harness.h"
#include "support/recording_reply.h"
#include "support/script_file.h"
#include "support/temp_dir.h"
#include "update/install_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOut = "KESTROVA_TEST_OUT";
// The file each sidecar start of an install tree adds its tree's version to.
constexpr const char* kSidecarStarts = "KESTROVA_TEST_SIDECAR_STARTS";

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

// The program's records in a fresh workspace, with its sidecar started as the program finds it
// and publishing its endpoint.
void start_program(shell::Application& app, app::Program& program, const support::TempDir& workspace) {
    program.context = std::make_shared<app::LaunchContext>(
        app::LaunchContext{workspace.path().string(), workspace.path().string()});
    app::create_records(app, program);
    const auto started = app::ensure_desktop_backend_started(program.backend_state, *program.context, program.data_home);
    ASSERT_TRUE(started) << started.error();
    const auto endpoint = backend::wait_for_desktop_backend_endpoint(*program.backend_state, 15s);
    ASSERT_TRUE(endpoint) << endpoint.error();
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The installed program, with no sidecar named by the environment, takes an update in place as
// the updater installs it; its sidecar then ends and starts again, and the program restarts.
void update_in_place_then_restart() {
    ::unsetenv("TRELK_CODE_SIDECAR_BIN");
    support::TempDir workspace;
    auto created = shell::Application::create({support::unique_identifier("update"), {"kestrova"}});
    ASSERT_TRUE(created) << created.error();
    shell::Application& app = **created;
    app::Program program;
    start_program(app, program, workspace);
    if (testing::Test::HasFatalFailure()) {
        return;
    }

    // The updater's last step: the new tree, unpacked beside the installation, is exchanged
    // with it and the old tree is removed, the running program's own file with it.
    const fs::path root = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const auto paths = update::replaceable_installation(root);
    ASSERT_TRUE(paths) << paths.error();
    const auto swapped = update::swap_in(*paths);
    ASSERT_TRUE(swapped) << swapped.error();

    // The sidecar ends before the program restarts (a crash, a rollback): the new tree's starts.
    program.backend_state->kill_child();
    const auto restarted = app::ensure_desktop_backend_started(program.backend_state, *program.context, program.data_home);
    ASSERT_TRUE(restarted) << restarted.error();
    const auto endpoint = backend::wait_for_desktop_backend_endpoint(*program.backend_state, 15s);
    ASSERT_TRUE(endpoint) << endpoint.error();

    ::setenv(support::kChildRoleVariable, "update-second", 1);
    const auto table = app::make_command_table({});
    std::vector<shell::Answer> answers;
    shell::commands::CallScope scope;
    scope.app = &app;
    scope.states = &app.state();
    ASSERT_TRUE(table->dispatch(support::recorded_call("restart_to_apply_update", answers), std::move(scope)));
    ADD_FAILURE() << "the process was not replaced: " << (answers.empty() ? "no answer" : answers[0].body);
    program.backend_state->stop();
}

// The restarted program tells what it runs and which resources it finds, and starts its sidecar.
void report_after_update() {
    ::unsetenv("TRELK_CODE_SIDECAR_BIN");
    std::ofstream out(std::getenv(kOut));
    out << fs::read_symlink("/proc/self/exe").string() << '\n';
    const auto version = app::resolve_resource("version.txt");
    ASSERT_TRUE(version) << version.error();
    std::ifstream in(*version);
    std::string text;
    std::getline(in, text);
    out << text << '\n';
    out.flush();

    support::TempDir workspace;
    auto created = shell::Application::create({support::unique_identifier("updated"), {"kestrova"}});
    ASSERT_TRUE(created) << created.error();
    app::Program program;
    start_program(**created, program, workspace);
    program.backend_state->stop();
}

// The store entry the page writes before it restarts the program (the application's web data
// folder is below XDG_DATA_HOME, which the test sets).
fs::path store_entry() {
    const char* data = std::getenv("XDG_DATA_HOME");
    auto entry = browser_profile::store_path(fs::path(data ? data : "") / config::app_config().identifier, "tabs");
    return entry ? *entry : fs::path();
}

// The page writes a store entry whose write is slow, as on a busy disk, and restarts the
// program at once. The write is let go only once the restart has stopped the sidecar, and a
// moment later: a restart that did not wait for it would have replaced the process by then.
void restart_while_a_write_is_on_its_way() {
    support::with_program([](shell::Application&, app::Program& program, WebKitWebView* page) {
        support::HeldWriteTurn slow(store_entry());
        std::atomic<bool> over{false};
        std::thread release_when_restarting([&] {
            const bool stopped = support::eventually(
                [&] {
                    return over.load() || (program.backend_state->is_shutting_down() &&
                                           !program.backend_state->current_endpoint().has_value());
                },
                support::kGenerousWait);
            if (stopped && !over) {
                std::this_thread::sleep_for(500ms);
            }
            slow.release();
        });
        ::setenv(support::kChildRoleVariable, "pending-write-second", 1);
        const bool started = support::start_invokes(
            page, {{"write", "browser_store_write", "{name: 'tabs', data: 'the tabs as they were'}"},
                   {"restart", "relaunch_app"}});
        // Only a restart that did not happen gets this far.
        const bool answered = started && support::wait_for_js(page, "window.__CALLS__.restart !== null");
        over = true;
        release_when_restarting.join();
        ADD_FAILURE() << "the process was not replaced (started: " << started << ", answered: " << answered
                      << ")";
    });
}

TEST(ProgramRestartChild, Role) {
    // As the program's own entry does, before anything can move the install folder.
    (void)base::current_executable_path();
    const char* role = std::getenv(support::kChildRoleVariable);
    if (role == nullptr) {
        GTEST_SKIP() << "runs only as the child of ProgramRestart";
    }
    if (std::string(role) == "update-first") {
        update_in_place_then_restart();
        return;
    }
    if (std::string(role) == "update-second") {
        report_after_update();
        return;
    }
    if (std::string(role) == "pending-write-first") {
        restart_while_a_write_is_on_its_way();
        return;
    }
    if (std::string(role) == "pending-write-second") {
        std::ifstream entry(store_entry());
        std::ofstream(std::getenv(kOut)) << entry.rdbuf();
        return;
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

// Runs `exe` with `arguments` in the role `role`, with `environment` added to this process's;
// gives its wait status.
int run_child(const std::string& exe, const std::vector<std::string>& arguments, const char* role,
              const std::string& out = {}, const std::map<std::string, std::string>& environment = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(support::kChildRoleVariable, role, 1);
        ::setenv(kOut, out.c_str(), 1);
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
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

    // Only what the desktop passes as a deep link goes; a look-alike without "//" is no link.
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{exe, "--gtest_filter=ProgramRestartChild.Role", "--hidden",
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

// An install tree as a package gives it: this test program as the program, a sidecar that notes
// its tree's version and then runs the demo sidecar, and a resource holding the version.
void write_install_tree(const support::TempDir& dir, const fs::path& tree, const std::string& version) {
    fs::create_directories(dir / tree / "bin");
    fs::copy_file(fs::read_symlink("/proc/self/exe"), dir / tree / "bin" / "kestrova");
    support::write_script(dir, tree / "bin" / "code-sidecar",
                          "echo " + version + " >> \"$" + kSidecarStarts + "\"\nexec '" KESTROVA_DEMO_SIDECAR "' \"$@\"");
    dir.write(tree / "Resources" / "version.txt", version + "\n");
}

TEST(ProgramRestart, AfterAnUpdateInPlaceTheSidecarAndTheRestartedProgramComeFromTheNewTree) {
    support::TempDir dir;
    write_install_tree(dir, "kestrova", "1");
    // Where the updater unpacks the new version, beside the installation.
    write_install_tree(dir, ".kestrova.update", "2");
    const std::string exe = dir / "kestrova" / "bin" / "kestrova";
    const std::string out = dir / "restarted.txt";
    const int status = run_child(exe, {exe, "--gtest_filter=ProgramRestartChild.Role", "--gtest_color=no"},
                                 "update-first", out,
                                 {{kSidecarStarts, dir / "sidecar-starts.txt"}, {"KESTROVA_HOME", dir / "home"}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": see the child's report above";

    // The old tree's sidecar at the start, then the new tree's: restarted under the old program,
    // and started by the new one.
    EXPECT_EQ(lines_of(dir / "sidecar-starts.txt"), (std::vector<std::string>{"1", "2", "2"}));
    // The restarted program is the new tree's file, and reads the new tree's resources.
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{exe, "2"}));
    EXPECT_FALSE(fs::exists(dir / ".kestrova.update"));
}

TEST(ProgramRestart, AStoreEntryThePageWroteJustBeforeTheRestartIsOnDiskForTheNewProgram) {
    support::TempDir dir;
    const std::string exe = fs::read_symlink("/proc/self/exe");
    const std::string out = dir / "entry.txt";
    const int status = run_child(exe, {exe, "--gtest_filter=ProgramRestartChild.Role", "--gtest_color=no"},
                                 "pending-write-first", out,
                                 {{"XDG_DATA_HOME", dir / "data"}, {"KESTROVA_HOME", dir / "home"}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": see the child's report above";
    EXPECT_EQ(dir.read("entry.txt"), "the tabs as they were");
}

}  // namespace
