// A termination signal (SIGTERM, SIGINT, SIGHUP) quits the program as its Quit item does: the
// exit events close the terminal sessions and stop the sidecar, then the process ends by that
// same signal. The program under test is this test program started as a child in the role
// "signalled", built from the program's own records, exit events and ending; its sidecar and its
// terminal's shell are stand-ins that would outlive it if nobody stopped them (the sidecar does
// not watch its parent, the shell ignores the terminal's hang-up).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/desktop_backend.h"
#include "app/run_events.h"
#include "app/setup.h"
#include "app/startup.h"
#include "base/base64.h"
#include "desktop/terminal.h"
#include "shell/application.h"
#include "support/application_harness.h"
#include "support/process_watch.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRole = "KESTROVA_TEST_ROLE";
constexpr const char* kDir = "KESTROVA_TEST_DIR";

class NoEvents final : public shell::EventEmitter {
public:
    void emit(std::string, nlohmann::json) override {}
    void emit_to(std::string, std::string, nlohmann::json) override {}
};

const char* kind_name(shell::RunEventKind kind) {
    switch (kind) {
        case shell::RunEventKind::exit_requested:
            return "exit_requested";
        case shell::RunEventKind::exit:
            return "exit";
        case shell::RunEventKind::reopen:
            return "reopen";
    }
    return "?";
}

TEST(ExitSignalsChild, Signalled) {
    const char* role = std::getenv(kRole);
    if (role == nullptr || std::string(role) != "signalled") {
        GTEST_SKIP() << "runs only as the child of ExitSignals";
    }
    const fs::path dir = std::getenv(kDir);
    ::setenv("TRELK_CODE_SIDECAR_BIN", (dir / "sidecar.sh").c_str(), 1);
    auto created = shell::Application::create({support::unique_identifier("signals"), {"kestrova"}});
    ASSERT_TRUE(created) << created.error();
    shell::Application& app = **created;

    app::Program program;
    program.context = std::make_shared<app::AppContext>(app::AppContext{dir.string(), dir.string()});
    app::create_records(app, program);
    const app::EventServices services = app::program_event_services(app, program, dir);
    std::ofstream events(dir / "events.txt");

    app.run(
        [&](shell::Application&) -> base::Status {
            if (auto started = app::ensure_desktop_backend_started(program.backend_state, *program.context);
                !started) {
                return started;
            }
            auto opened = terminal::terminal_open(std::make_shared<NoEvents>(), *program.terminals, "t",
                                                  dir.string(), 80, 24);
            if (!opened) {
                return base::fail(opened.error());
            }
            const std::string typed = "trap '' HUP; echo $$ > '" + (dir / "shell.pid").string() +
                                      "'; while :; do sleep 1; done\n";
            return terminal::terminal_write(*program.terminals, "t", base::base64::encode(typed));
        },
        [&](shell::Application& running, const shell::RunEvent& event) {
            events << kind_name(event.kind) << ' ' << event.exit_code.value_or(-1) << std::endl;
            app::handle_run_event(running, event, services);
        });
    if (const auto signal = app.quit_signal()) {
        app::end_process_by_signal(*signal);
    }
    ADD_FAILURE() << "the run ended without a signal";
}

class ExitSignals : public ::testing::TestWithParam<int> {};

TEST_P(ExitSignals, RunTheExitEventsAndEndTheProcessByTheSignal) {
    const int signal = GetParam();
    support::adopt_orphans();
    support::TempDir dir;
    // A sidecar that announces itself and then only waits: it ends when it is told to.
    support::write_script(dir, "sidecar.sh",
                          "echo $$ > '" + (dir / "sidecar.pid").string() + "'\n" +
                              R"(echo '{"type":"ready","endpoint":"http://127.0.0.1:9","coreReady":true}')" +
                              "\nexec sleep 600");

    const std::string exe = fs::read_symlink("/proc/self/exe");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kRole, "signalled", 1);
        ::setenv(kDir, dir.path().c_str(), 1);
        const std::string filter = "--gtest_filter=ExitSignalsChild.Signalled";
        ::execl(exe.c_str(), exe.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto child_ended = [&] { return support::process_ended(child); };
    const auto sidecar = support::wait_for_pid_file(dir / "sidecar.pid", 30s, child_ended);
    const auto shell = support::wait_for_pid_file(dir / "shell.pid", 30s, child_ended);
    if (!sidecar || !shell) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the program did not start its sidecar and terminal";
    }

    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (waited != child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the program did not end after " << strsignal(signal);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
    const std::string code = std::to_string(128 + signal);
    EXPECT_EQ(dir.read("events.txt"), "exit_requested " + code + "\nexit " + code + "\n");

    const bool sidecar_ended = support::wait_until_ended(*sidecar, 10s);
    const bool shell_ended = support::wait_until_ended(*shell, 10s);
    ::kill(-*sidecar, SIGKILL);
    ::kill(*shell, SIGKILL);
    EXPECT_TRUE(sidecar_ended) << "the sidecar outlived the program";
    EXPECT_TRUE(shell_ended) << "the terminal's shell outlived the program";
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, ExitSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) { return std::string(sigabbrev_np(param.param)); });

}  // namespace
