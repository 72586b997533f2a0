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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/launch_context.h"
#include "app/desktop_backend.h"
#include "app/run_events.h"
#include "app/setup.h"
#include "app/startup.h"
#include "base/base64.h"
#include "desktop/terminal.h"
#include "shell/application.h"
#include "support/application_harness.h"
#include "support/child_role.h"
#include "support/process_watch.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDir = "KESTROVA_TEST_DIR";

class NoEvents final : public shell::EventEmitter {
public:
    void emit(std::string, nlohmann::ordered_json) override {}
    base::Status emit_to(std::string, std::string, nlohmann::ordered_json) override { return {}; }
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
    const char* role = std::getenv(support::kChildRoleVariable);
    if (role == nullptr || std::string(role) != "signalled") {
        GTEST_SKIP() << "runs only as the child of ExitSignals";
    }
    const fs::path dir = std::getenv(kDir);
    ::setenv("TRELK_CODE_SIDECAR_BIN", (dir / "sidecar.sh").c_str(), 1);
    // The terminal's login shell must not run the user's start-up files: ended in the middle of
    // them, a shell may leave their locks behind for every later shell to wait on.
    ::setenv("HOME", dir.c_str(), 1);
    auto created = shell::Application::create({support::unique_identifier("signals"), {"kestrova"}});
    ASSERT_TRUE(created) << created.error();
    shell::Application& app = **created;

    app::Program program;
    program.context = std::make_shared<app::LaunchContext>(app::LaunchContext{dir.string(), dir.string()});
    app::create_records(app, program);
    const app::EventServices services = app::program_event_services(app, program, dir);
    std::ofstream events(dir / "events.txt");

    app.run(
        [&](shell::Application&) -> base::Status {
            if (auto started =
                    app::ensure_desktop_backend_started(program.backend_state, *program.context, program.data_home);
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

// One run of the program above, with its sidecar and its terminal's shell.
class SignalledProgram {
public:
    // Starts it with `ignored` (a signal, or 0) ignored from the start, as nohup or a shell's
    // background job would, and waits until its sidecar and shell run.
    explicit SignalledProgram(int ignored = 0) {
        support::adopt_orphans();
        // A sidecar that announces itself and then only waits: it ends when it is told to.
        support::write_script(dir_, "sidecar.sh",
                              "echo $$ > '" + (dir_ / "sidecar.pid").string() + "'\n" +
                                  R"(echo '{"type":"ready","endpoint":"http://127.0.0.1:9","coreReady":true}')" +
                                  "\nexec sleep 600");
        const std::string exe = fs::read_symlink("/proc/self/exe");
        child_ = ::fork();
        if (child_ == 0) {
            if (ignored != 0) {
                ::signal(ignored, SIG_IGN);
            }
            ::setenv(support::kChildRoleVariable, "signalled", 1);
            ::setenv(kDir, dir_.path().c_str(), 1);
            const std::string filter = "--gtest_filter=ExitSignalsChild.Signalled";
            ::execl(exe.c_str(), exe.c_str(), filter.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto child_ended = [this] { return child_ < 0 || support::process_ended(child_); };
        sidecar_ = support::wait_for_pid_file(dir_ / "sidecar.pid", 30s, child_ended);
        shell_ = support::wait_for_pid_file(dir_ / "shell.pid", 30s, child_ended);
    }

    ~SignalledProgram() {
        if (child_ > 0 && !ended_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (sidecar_ && !support::process_ended(*sidecar_)) {
            ::kill(-*sidecar_, SIGKILL);
        }
        if (shell_ && !support::process_ended(*shell_)) {
            ::kill(*shell_, SIGKILL);
        }
    }

    SignalledProgram(const SignalledProgram&) = delete;
    SignalledProgram& operator=(const SignalledProgram&) = delete;

    bool running() const { return child_ > 0 && sidecar_ && shell_; }
    pid_t pid() const { return child_; }

    // Sends `signal` and gives the wait status once the program has ended; none when it is
    // still running after a generous while.
    std::optional<int> end_by(int signal) {
        if (::kill(child_, signal) != 0) {
            return std::nullopt;
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                ended_ = true;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    std::string run_events() const { return dir_.read("events.txt"); }
    bool sidecar_ended() const { return support::wait_until_ended(*sidecar_, 10s); }
    bool shell_ended() const { return support::wait_until_ended(*shell_, 10s); }

private:
    support::TempDir dir_;
    pid_t child_ = -1;
    bool ended_ = false;
    std::optional<pid_t> sidecar_;
    std::optional<pid_t> shell_;
};

// Whether the kernel keeps `signal` ignored for process `pid`.
bool ignores(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal - 1)) & 1ULL) != 0;
        }
    }
    return false;
}

class ExitSignals : public ::testing::TestWithParam<int> {};

TEST_P(ExitSignals, RunTheExitEventsAndEndTheProcessByTheSignal) {
    const int signal = GetParam();
    SignalledProgram program;
    ASSERT_TRUE(program.running()) << "the program did not start its sidecar and terminal";

    const auto status = program.end_by(signal);
    ASSERT_TRUE(status.has_value()) << "the program did not end after " << strsignal(signal);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << "wait status " << *status;
    const std::string code = std::to_string(128 + signal);
    EXPECT_EQ(program.run_events(), "exit_requested " + code + "\nexit " + code + "\n");
    EXPECT_TRUE(program.sidecar_ended()) << "the sidecar outlived the program";
    EXPECT_TRUE(program.shell_ended()) << "the terminal's shell outlived the program";
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, ExitSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) { return std::string(sigabbrev_np(param.param)); });

TEST(ExitSignalsStartedIgnored, AHangUpIgnoredFromTheStartStaysIgnored) {
    // Started with nohup: closing the terminal must not quit the program.
    SignalledProgram program(SIGHUP);
    ASSERT_TRUE(program.running()) << "the program did not start its sidecar and terminal";
    EXPECT_TRUE(ignores(program.pid(), SIGHUP));
    EXPECT_FALSE(ignores(program.pid(), SIGTERM));

    const auto status = program.end_by(SIGTERM);
    ASSERT_TRUE(status.has_value()) << "the program did not end after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
}

}  // namespace
