/*
 * Checks the shared record of the running backend: its endpoint, the last error lines, the restart
 * policy and the child process. The first tests use a record without a process; the later ones
 * start real shells and sleeps, put their id into the record and then call stop() or kill_child().
 * Whether a whole process group is gone is judged from outside: by whether the id still exists, by
 * the end of a pipe that the group's members hold open, and by the captured log. Tests that use
 * such a pipe for readiness must read its first line before they stop anything.
 */
#include "backend/desktop_backend_state.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "build_settings.h"
#include "support/eventually.h"
#include "support/lines.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using backend::DesktopBackendState;
using backend::SidecarProcess;
using namespace std::chrono_literals;

// An upper bound for a slow machine, not a pause: the waits that use it return as soon as their
// condition holds.
constexpr auto kGenerousDeadline = 10s;

// The full message while no error line is known; with a tail it is only the beginning.
const std::string kExited = "desktop backend exited before publishing its endpoint";

// Builds the hint separately from the program's own repair_hint(), so the two can be compared. The
// domain comes from the build settings and is not fixed here.
std::string expected_repair_hint() {
    return "If this keeps happening, run in a terminal: curl -fsSL https://" +
           std::string(build_settings::maker_domain) + "/repair/unix.sh | sh";
}

// Starts a helper process. With own_group it leads a new process group, so its id is also the
// group's id and a signal to the group cannot reach the test itself. On failure the result is an
// empty Child, which callers catch by requiring a pid above 0.
base::Child spawn_child(std::vector<std::string> argv, bool own_group, base::Stdio stdout_mode = base::Stdio::null) {
    base::SpawnOptions options;
    options.argv = std::move(argv);
    options.search_path = true;
    options.stdout_mode = stdout_mode;
    options.stderr_mode = base::Stdio::null;
    options.new_process_group = own_group;
    auto child = base::spawn(options);
    if (!child) {
        ADD_FAILURE() << child.error();
        return {};
    }
    return std::move(*child);
}

// The raw wait status of `pid` once it has ended, or none when it is still running at the
// deadline (it is then killed and collected so that no test leaves it behind).
std::optional<int> wait_for_end(pid_t pid) {
    // Polls without blocking, so a process that never ends cannot hang the test run.
    const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            return status;
        }
        // An error means there is no such child to wait for, for instance because it was already
        // collected, so further polling would be pointless.
        if (got < 0) {
            ADD_FAILURE() << "waitpid failed for " << pid;
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // SIGKILL can be neither caught nor ignored, so this blocking wait comes to an end. The status
    // is dropped: the caller only learns that the deadline was missed.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

// True once every holder of the pipe's write end is gone, i.e. reading reaches the end.
bool pipe_reaches_end(int read_fd) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the loop look at its deadline again. A closed write end
        // also wakes poll(), even though only POLLIN is asked for.
        pollfd entry{read_fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) > 0) {
            char byte = 0;
            const ssize_t got = ::read(read_fd, &byte, 1);
            // Zero bytes means end of file, which a pipe reports only when no process holds its
            // write end any more. A byte that was read is leftover output and is thrown away.
            if (got == 0) {
                return true;
            }
            // An interrupted read is tried again; other errors say nothing about the writers, so
            // the answer is false.
            if (got < 0 && errno != EINTR) {
                return false;
            }
        }
    }
    return false;
}

// With no process recorded, child_exited() is true: there is nothing running to wait for.
TEST(DesktopBackendState, ANewRecordIsEmpty) {
    DesktopBackendState state;
    EXPECT_EQ(state.current_endpoint(), std::nullopt);
    EXPECT_TRUE(state.child_exited());
    EXPECT_FALSE(state.is_shutting_down());
    EXPECT_EQ(state.hub_launch_secret(), std::nullopt);
    EXPECT_EQ(state.live_build.get(), std::nullopt);
    EXPECT_TRUE(state.stderr_tail.get().empty());
    EXPECT_EQ(state.exited_before_endpoint_message(), kExited);
    const auto policy = state.restart_policy.get();
    EXPECT_EQ(policy.failures(), 0U);
    EXPECT_EQ(policy.retry_at(), std::nullopt);
    EXPECT_EQ(policy.healthy_since(), std::nullopt);
}

TEST(DesktopBackendState, CurrentEndpointTreatsBlankAsNoneAndKeepsSurroundingSpaces) {
    struct Case {
        std::optional<std::string> published;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" \t\r\n ", std::nullopt},
        {"ws://127.0.0.1:4100", "ws://127.0.0.1:4100"},
        {"  ws://127.0.0.1:4100 \n", "  ws://127.0.0.1:4100 \n"},
        {"x", "x"},
    };
    // One record serves all the cases, so each also shows that a new value replaces the one before
    // it.
    DesktopBackendState state;
    for (const Case& c : cases) {
        state.published_endpoint.set(c.published);
        EXPECT_EQ(state.current_endpoint(), c.read) << "published: '" << c.published.value_or("<none>") << "'";
    }
}

TEST(DesktopBackendState, StderrTailKeepsTheLastTwentyLinesOldestFirst) {
    DesktopBackendState state;
    for (int n = 1; n <= 25; ++n) {
        state.remember_stderr("line " + std::to_string(n));
    }
    std::deque<std::string> expected;
    // Of 25 lines the first five are pushed out, which leaves 6 to 25, twenty in all.
    for (int n = 6; n <= 25; ++n) {
        expected.push_back("line " + std::to_string(n));
    }
    EXPECT_EQ(state.stderr_tail.get(), expected);
}

// Without a tail the message carries no hint. With one, the lines are joined by " | ", closed with
// a full stop and followed by the hint.
TEST(DesktopBackendState, ExitedMessageNamesTheTailLinesAndTheRepairCommand) {
    DesktopBackendState state;
    EXPECT_EQ(state.exited_before_endpoint_message(), kExited);

    state.remember_stderr("a");
    EXPECT_EQ(state.exited_before_endpoint_message(), kExited + ": a. " + expected_repair_hint());
    state.remember_stderr("b");
    EXPECT_EQ(state.exited_before_endpoint_message(), kExited + ": a | b. " + expected_repair_hint());
    EXPECT_EQ(backend::repair_hint(), expected_repair_hint());
}

// No process is recorded here, so this shows that stop() does its bookkeeping even when there is
// nothing to end.
TEST(DesktopBackendState, StopRaisesTheShutdownFlagAndForgetsTheEndpoint) {
    DesktopBackendState state;
    state.published_endpoint.set("ws://127.0.0.1:4100");
    state.stop();
    EXPECT_TRUE(state.is_shutting_down());
    EXPECT_EQ(state.current_endpoint(), std::nullopt);
    EXPECT_TRUE(state.child_exited());
    state.stop();  // a second stop changes nothing
    EXPECT_TRUE(state.is_shutting_down());
}

// Killing caps the failures at five: 9 and 6 become 5, while 2 stays 2. Six would mean a pause, so
// every case must allow a start afterwards.
TEST(DesktopBackendState, KillWithoutAProcessEasesThePolicyForgetsTheEndpointAndWakesWaiters) {
    struct Case {
        int failures_before;
        std::uint64_t failures_after;
    };
    for (const Case c : {Case{9, 5}, Case{6, 5}, Case{2, 2}}) {
        SCOPED_TRACE(c.failures_before);
        DesktopBackendState state;
        const auto now = state.clock().now();
        {
            // The lock lasts only for this block. kill_child() changes the same policy, so it must
            // not be called while the lock is still held.
            auto policy = state.restart_policy.lock();
            for (int n = 0; n < c.failures_before; ++n) {
                policy->failed(now);
            }
            policy->mark_ready(now);
        }
        state.published_endpoint.set("ws://127.0.0.1:4100");

        // The ticket is taken before the thread starts. If kill_child() signals before the thread
        // has begun to wait, the ticket still lets it notice the change.
        const auto ticket = state.endpoint_changed.prepare();
        std::optional<bool> woken;
        std::thread waiter([&] { woken = state.endpoint_changed.wait_for(ticket, kGenerousDeadline); });
        state.kill_child();
        // The thread writes its result into a local of this test, so the value may only be read
        // after the join.
        waiter.join();

        EXPECT_EQ(woken, true);
        EXPECT_EQ(state.current_endpoint(), std::nullopt);
        EXPECT_FALSE(state.is_shutting_down());
        const auto policy = state.restart_policy.get();
        EXPECT_EQ(policy.failures(), c.failures_after);
        EXPECT_EQ(policy.retry_at(), std::nullopt);
        EXPECT_EQ(policy.healthy_since(), std::nullopt);
        EXPECT_TRUE(policy.check(now).has_value());
    }
}

// Nobody stops this process; it ends by itself, and the record has to find out by looking. A
// normal exit yields a code and no signal.
TEST(DesktopBackendState, ChildExitedTurnsTrueWhenTheRecordedProcessEnds) {
    DesktopBackendState state;
    const base::Child child = spawn_child({"/bin/sh", "-c", "exit 3"}, false);
    ASSERT_GT(child.pid(), 0);
    state.child.set(SidecarProcess(child.pid()));

    ASSERT_TRUE(support::eventually([&] { return state.child_exited(); }, kGenerousDeadline));
    EXPECT_TRUE(state.child_exited());  // stays ended once collected

    const auto recorded = state.child.get();
    ASSERT_TRUE(recorded && recorded->exit_status());
    EXPECT_EQ(recorded->exit_status()->code, 3);
    EXPECT_EQ(recorded->exit_status()->signal, std::nullopt);
}

TEST(DesktopBackendState, ChildExitedIsFalseWhileTheProcessRuns) {
    DesktopBackendState state;
    // The sleep is far longer than the test needs, so the process is certain to be running when it
    // is looked at.
    const base::Child child = spawn_child({"sleep", "30"}, true);
    ASSERT_GT(child.pid(), 0);
    state.child.set(SidecarProcess(child.pid()));
    EXPECT_FALSE(state.child_exited());
    state.child.set(std::nullopt);  // the test collects it itself
    ::kill(child.pid(), SIGKILL);
    ASSERT_TRUE(wait_for_end(child.pid()));
}

// A process that no longer exists at all (not even as a zombie): it was reaped.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(DesktopBackendState, StopTerminatesTheRunningSidecarsWholeProcessGroup) {
    support::LogCapture log;
    support::TempDir dir;
    const std::string marks = (dir.path() / "marks").string();
    DesktopBackendState state;
    // A shell that starts another in its group; each notes the termination signal and ends,
    // the first once the other has. Both hold the output pipe, so its end shows that the whole
    // group is gone.
    base::Child child = spawn_child({"/bin/sh", "-c",
                                     "trap 'wait; echo leader >> " + marks + "; exit 0' TERM\n"
                                     "(trap 'echo grandchild >> " + marks + "; exit 0' TERM; sleep 30 & echo started; wait) &\n"
                                     "wait"},
                                    true, base::Stdio::pipe);
    ASSERT_GT(child.pid(), 0);
    char started[8] = {};
    // The eight bytes are "started" and its line break. They are printed after both traps are set,
    // so once they are here a termination signal finds both shells ready for it.
    ASSERT_EQ(::read(child.stdout_pipe.get(), started, 8), 8);
    state.child.set(SidecarProcess(child.pid()));
    state.published_endpoint.set("ws://127.0.0.1:4100");
    ASSERT_FALSE(state.child_exited());

    state.stop();

    EXPECT_TRUE(state.is_shutting_down());
    EXPECT_EQ(state.current_endpoint(), std::nullopt);
    EXPECT_FALSE(state.child.get().has_value());
    EXPECT_TRUE(reaped(child.pid())) << "stop() left the sidecar uncollected";
    EXPECT_TRUE(pipe_reaches_end(child.stdout_pipe.get())) << "the grandchild outlived stop()";
    // The order is fixed: the leader's trap first waits for the other shell and only then writes
    // its own line. A signal sent to the leader alone would leave the other shell's line out.
    EXPECT_EQ(dir.read("marks"), "grandchild\nleader\n") << "not every process of the group was asked to end";
    const auto lines = log.lines();
    EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][INFO] desktop backend stopped: it exited with status 0"), 1u);
    // Both shells end on the first signal, so the harder step must not show up in the log.
    EXPECT_EQ(support::count_lines_with(lines, "killing it"), 0u);
}

// A sleep has no handler for the termination signal, so it dies of it, and the log names signal 15
// instead of an exit status.
TEST(DesktopBackendState, StopTerminatesASidecarThatIsAProcessOfItsOwn) {
    support::LogCapture log;
    DesktopBackendState state;
    const base::Child child = spawn_child({"sleep", "30"}, true);
    ASSERT_GT(child.pid(), 0);
    state.child.set(SidecarProcess(child.pid()));

    state.stop();

    EXPECT_TRUE(reaped(child.pid())) << "the sidecar outlived stop()";
    EXPECT_EQ(support::count_lines_with(log.lines(), "[desktop-backend][INFO] desktop backend stopped: it was killed by signal 15"), 1u);
}

TEST(DesktopBackendState, StopKillsASidecarThatIgnoresTheTerminationSignal) {
    support::LogCapture log;
    // The short grace keeps the test quick, and it appears in the expected warning as 0.2s.
    DesktopBackendState state(backend::SupervisionSettings{.stop_grace = 200ms});
    // The ignored signal is inherited by the sleep the shell starts.
    base::Child child = spawn_child({"/bin/sh", "-c", "trap '' TERM; sleep 30 & echo started; wait"}, true,
                                    base::Stdio::pipe);
    ASSERT_GT(child.pid(), 0);
    char started[8] = {};
    // Waits until the shell has set its trap. A signal sent earlier would simply end it, and the
    // forced kill would never be needed.
    ASSERT_EQ(::read(child.stdout_pipe.get(), started, 8), 8);
    state.child.set(SidecarProcess(child.pid()));

    state.stop();

    EXPECT_TRUE(reaped(child.pid())) << "the sidecar outlived stop()";
    EXPECT_TRUE(pipe_reaches_end(child.stdout_pipe.get())) << "the grandchild outlived stop()";
    const auto lines = log.lines();
    EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][WARN] desktop backend did not end within 0.2s of the termination "
                                "signal; killing it"),
              1u);
    // The last word belongs to signal 9, since the process ignored the request to end.
    EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][INFO] desktop backend stopped: it was killed by signal 9"), 1u);
}

// Once the sidecar's id is free another process may take it, and with it the group id: so an
// ended sidecar stays unreaped (a zombie keeps its id taken) until its group has been dealt with.
TEST(DesktopBackendState, AnEndedSidecarIsCollectedOnlyAfterItsGroupWasDealtWith) {
    DesktopBackendState state;
    // The shell exits at once but leaves a sleep behind in its group, which also holds the output
    // pipe.
    base::Child child = spawn_child({"/bin/sh", "-c", "sleep 30 & exit 3"}, true, base::Stdio::pipe);
    ASSERT_GT(child.pid(), 0);
    state.child.set(SidecarProcess(child.pid()));
    ASSERT_TRUE(support::eventually([&] { return state.child_exited(); }, kGenerousDeadline));
    // Signal 0 still succeeds for a zombie, so this proves that child_exited() noticed the end
    // without collecting the process.
    EXPECT_FALSE(reaped(child.pid())) << "looking at the ended sidecar freed its id";

    state.stop();

    EXPECT_TRUE(reaped(child.pid()));
    // Only the abandoned sleep still held the pipe by now, so its end proves that the group was
    // signalled although its leader had already ended.
    EXPECT_TRUE(pipe_reaches_end(child.stdout_pipe.get())) << "what the sidecar left in its group outlived stop()";
}

// Unlike stop(), this leaves the shutdown flag down, so the backend may be started again
// afterwards.
TEST(DesktopBackendState, KillEndsAndCollectsTheRunningSidecarsGroup) {
    DesktopBackendState state;
    // No ready line is needed here: if the shell is killed before it starts the sleep, the pipe
    // ends just the same.
    base::Child child = spawn_child({"/bin/sh", "-c", "sleep 30 & wait"}, true, base::Stdio::pipe);
    ASSERT_GT(child.pid(), 0);
    state.child.set(SidecarProcess(child.pid()));

    state.kill_child();

    EXPECT_FALSE(state.child.get().has_value());
    EXPECT_TRUE(state.child_exited());
    EXPECT_FALSE(state.is_shutting_down());
    // Already collected by kill_child: nothing is left to wait for under this id.
    int status = 0;
    // The result is -1 because this process no longer has such a child; 0 would mean that it was
    // still running.
    EXPECT_EQ(::waitpid(child.pid(), &status, WNOHANG), -1);
    EXPECT_TRUE(pipe_reaches_end(child.stdout_pipe.get())) << "the grandchild outlived kill_child()";
}

}  // namespace
