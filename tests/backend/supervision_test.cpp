/*
 * Runs the sidecar supervision against real processes: shell scripts written to a temporary
 * folder, whose output, exits and deaths the supervision reads and reacts to. The fixture builds a
 * state around a fake live runtime and, where delays matter, a clock moved by hand, and hands the
 * start function an operation that spawns a script and counts the attempt. Scripts block on files
 * the tests create, which fixes the order of events across the process boundary. Results are read
 * from the state, the fake runtime, the spawn counter and the captured log, mostly by polling,
 * because they arrive from other threads.
 */
#include "backend/supervision.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "backend/keep_alive.h"
#include "backend/output_log.h"
#include "base/os_error.h"
#include "support/eventually.h"
#include "support/fake_live_runtime.h"
#include "support/lines.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using backend::DesktopBackendState;
using support::FakeLiveRuntime;

using support::eventually;

// True once the process is gone: no longer in the process table, or only as a zombie that
// nobody has reaped yet (an orphan waits for the system's init to do that).
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // A process that has been reaped has no stat file, so the failed read is itself the answer.
    if (!std::getline(stat, text)) {
        return true;
    }
    // The name field is in parentheses and may itself hold spaces or parentheses, so the search
    // runs from the end. In "42 (a) b) Z 1" the last ')' is at index 8 and the state letter two
    // further on, at index 10.
    const auto after_name = text.rfind(')');
    return after_name != std::string::npos && after_name + 2 < text.size() &&
           (text[after_name + 2] == 'Z' || text[after_name + 2] == 'X');
}

// The output reader threads of every sidecar process this test program watches.
int reader_threads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end between the listing and this read; its name then stays empty and it is
        // not counted.
        std::getline(comm, name);
        // Linux keeps at most 15 bytes of a thread name; both names have 14 and so compare whole.
        count += name == "sidecar-stdout" || name == "sidecar-stderr" ? 1 : 0;
    }
    return count;
}

// A fake sidecar run by a test: a shell script started the way the program starts the real one
// (piped output, a process group of its own), counting its starts.
class SupervisionTest : public ::testing::Test {
protected:
    support::TempDir dir;
    // Handed to each state when it is made. Tests that need an unmixed record replace it before
    // calling make_state; states made earlier keep the old one.
    std::shared_ptr<FakeLiveRuntime> live = std::make_shared<FakeLiveRuntime>();
    support::ManualClock manual_clock;
    // Atomic because starts can run on several threads at once, such as the callers of the overlap
    // test or the keep-alive.
    std::atomic<int> spawns{0};

    std::shared_ptr<DesktopBackendState> make_state(base::Clock* clock = nullptr) {
        auto state = std::make_shared<DesktopBackendState>(backend::SupervisionSettings{
            .clock = clock,
            .live_runtime = live,
        });
        // Held weakly, so that the fixture does not keep a state alive itself: TearDown takes an
        // expired pointer as the sign that the last thread holding the state has ended.
        states_.emplace_back(state, clock == &manual_clock);
        return state;
    }

    // The threads of a test's sidecars may use its clock: those must have ended before the
    // clock goes. Stopping ends the sidecars and with them their readers; a watchdog still
    // asleep is woken by moving the clock on. (On the system's clock a watchdog may sleep on.)
    void TearDown() override {
        for (const auto& [held, on_manual_clock] : states_) {
            // The strong reference lasts only for this block; kept any longer, it would stop the
            // state from expiring in the second loop.
            if (const auto state = held.lock()) {
                state->stop();
            }
        }
        // Moved only after every state has been stopped, and far enough to pass any delay used in
        // these tests.
        manual_clock.advance(24h);
        for (const auto& [held, on_manual_clock] : states_) {
            if (on_manual_clock) {
                EXPECT_TRUE(eventually([&] { return held.expired(); })) << "a sidecar thread outlived its test";
            }
        }
    }

    // Starts `script` as the sidecar; `live_build` is the build it is started as.
    backend::SpawnOperation run(const std::filesystem::path& script, std::optional<std::string> live_build = {}) {
        // The script path and build are captured by value, because the operation may run after the
        // arguments of run are gone. The fixture is captured by pointer, so the operation must not
        // outlive the test.
        return [this, script, live_build](DesktopBackendState& state) -> base::Result<base::Child> {
            // Counted before the spawn is tried, so a failed attempt counts too.
            ++spawns;
            // Set before the process exists, so that none of its output can be judged by the build
            // of an earlier start. Without a build this clears the old value.
            state.live_build.set(live_build);
            base::SpawnOptions options;
            options.argv = {script.native()};
            options.stdout_mode = base::Stdio::pipe;
            options.stderr_mode = base::Stdio::pipe;
            // The script leads its own group, so a signal sent to its negated pid also reaches
            // what it started, but not the test program.
            options.new_process_group = true;
            auto child = base::try_spawn(options);
            if (!child) {
                return base::fail("failed to start desktop backend sidecar: " + base::os_error_text(child.error()));
            }
            return std::move(*child);
        };
    }

    // Each call writes a new file (sidecar-1.sh, sidecar-2.sh and so on), since a shell reads its
    // script as it goes and must not have it rewritten while it runs. The counter is a plain int,
    // so call this from one thread at a time.
    std::filesystem::path script(std::string_view body) {
        return support::write_script(dir, "sidecar-" + std::to_string(++scripts_) + ".sh", body);
    }

    // Shell text that blocks until the test creates `name` in the test folder.
    std::string wait_for(std::string_view name) const {
        // The path stands in single quotes, so it must not contain one itself. The text ends with
        // a newline, so the next command can be appended directly.
        return "while [ ! -e '" + (dir / std::string(name)).string() + "' ]; do sleep 0.01; done\n";
    }
    // The file stays until the folder goes, so a name can hold a script back only once per test; a
    // second gate needs another name.
    void release(std::string_view name) const { dir.write(std::string(name), ""); }

    // Copies the pid out while the slot is locked. The result is empty when no process is
    // recorded, so callers dereference it only after a start that succeeded and with a script that
    // is still running.
    static std::optional<pid_t> child_pid(DesktopBackendState& state) {
        auto process = state.child.lock();
        if (!process->has_value()) {
            return std::nullopt;
        }
        return (*process)->pid();
    }

private:
    int scripts_ = 0;
    std::vector<std::pair<std::weak_ptr<DesktopBackendState>, bool>> states_;  // and whether on the manual clock
};

TEST_F(SupervisionTest, PublishesTheEndpointAndMarksReadinessOnlyWhenTheCoreIsReady) {
    auto state = make_state();
    // The first line lacks coreReady and so publishes an endpoint without counting as ready. The
    // final exec replaces the shell, so the recorded pid is that of the sleep itself and no extra
    // process is left behind.
    const auto sidecar = script(R"(echo '{"type":"ready","endpoint":"http://127.0.0.1:1"}'
)" + wait_for("go") + R"(echo '{"type":"ready","endpoint":"http://127.0.0.1:2","coreReady":true}'
exec sleep 30)");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar)));

    EXPECT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 10s), "http://127.0.0.1:1");
    EXPECT_EQ(live->bundled_ready(), 0);
    EXPECT_FALSE(state->restart_policy.get().healthy_since());

    release("go");
    ASSERT_TRUE(eventually([&] { return state->current_endpoint() == "http://127.0.0.1:2"; }));
    // Not polled: readiness has to be recorded by the time the new endpoint can be seen.
    EXPECT_EQ(live->bundled_ready(), 1);
    EXPECT_TRUE(state->restart_policy.get().healthy_since());
    // No build was set for this start, so readiness goes to the bundled counter and not to the
    // list of live builds.
    EXPECT_TRUE(live->ready_builds().empty());
    state->stop();
}

TEST_F(SupervisionTest, PublishesTheEndpointOfTheFirstReadyLineThatHasOne) {
    struct Case {
        const char* what;
        std::string output;
        std::string endpoint;
    };
    const std::vector<Case> cases{
        {"the WebSocket endpoint in preference to the plain one",
         R"(echo '{"type":"ready","endpoint":"http://127.0.0.1:1","wsEndpoint":"ws://127.0.0.1:1/ws"}')",
         "ws://127.0.0.1:1/ws"},
        {"the plain endpoint when the WebSocket one is null",
         R"(echo '{"type":"ready","endpoint":"http://127.0.0.1:2","wsEndpoint":null}')", "http://127.0.0.1:2"},
        // Plain text, other records, a ready line without an endpoint, a line that is not UTF-8
        // and one far beyond the length cap all come before the line that counts: none of them
        // publishes anything, and none stops the reader.
        {"only from ready lines, reading on past bad lines",
         R"(echo 'starting up'
echo '{"type":"log","endpoint":"http://wrong"}'
echo '{"type":"Ready","endpoint":"http://wrong"}'
echo '{"type":"ready","coreReady":null,"endpoint":"http://wrong"}'
echo '{"type":"ready"}'
printf '\377\376{"type":"ready","endpoint":"http://wrong"}\n'
head -c 200000 /dev/zero | tr '\0' 'x'; echo
echo '   {"type":"ready","endpoint":"http://127.0.0.1:3"}  ')",
         "http://127.0.0.1:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = make_state();
        // The sleep keeps the process alive, so an exit cannot end the endpoint wait before the
        // line is seen.
        ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(script(c.output + "\nexec sleep 30"))));
        EXPECT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 10s), c.endpoint);
        state->stop();
    }
}

TEST_F(SupervisionTest, TwoOverlappingDemandsStartOneProcess) {
    auto state = make_state();
    // Written once, before the threads exist, because script() must not be called by several of
    // them at the same time.
    const auto sidecar = script("exec sleep 30");
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            // The callers spin here until all four have been created, so that their demands arrive
            // close together and not one after another.
            while (!go.load()) {
                std::this_thread::yield();
            }
            if (backend::ensure_desktop_backend_started_with(state, run(sidecar))) {
                ++succeeded;
            }
        });
    }
    go = true;
    for (auto& caller : callers) {
        caller.join();
    }
    // A caller that finds the process already started succeeds as well, hence four successes for
    // one spawn.
    EXPECT_EQ(succeeded.load(), 4);
    EXPECT_EQ(spawns.load(), 1);
    state->stop();
}

TEST_F(SupervisionTest, LinesOfAProcessNoLongerRecordedAreIgnored) {
    auto state = make_state();
    const auto old = script(wait_for("go") + R"(echo 'old trouble' >&2
echo '{"type":"ready","endpoint":"http://old","coreReady":true}'
exec sleep 30)");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(old)));
    // Kept now, because the slot is about to be overwritten and the test still has to end this
    // process.
    const pid_t old_pid = *child_pid(*state);

    // Another process takes the slot, as after a restart.
    base::SpawnOptions sleeper;
    sleeper.argv = {"/bin/sleep", "30"};
    auto newer = base::spawn(sleeper);
    ASSERT_TRUE(newer);
    // The old process still runs and its output is still being read; only the record has changed.
    // Its lines must therefore be dropped for coming from a pid that is not the recorded one.
    state->child.set(backend::SidecarProcess(newer->pid()));

    release("go");
    // The wait also gives the old lines time to arrive, so the checks after it would catch one
    // that was let through.
    EXPECT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 300ms).error(), "desktop backend endpoint not ready");
    EXPECT_EQ(live->bundled_ready(), 0);
    EXPECT_TRUE(state->stderr_tail.get().empty());

    // The old process is no longer in the slot, so the test kills its whole group through the
    // negated pid and then reaps it.
    state->stop();
    ::kill(-old_pid, SIGKILL);
    base::wait_for_exit(old_pid);
    base::wait_for_exit(newer->pid());
}

TEST_F(SupervisionTest, ALiveBuildMustNameItselfInItsReadyLine) {
    struct Case {
        std::string line;
        std::optional<std::string> failure;  // the reason reported, or none when accepted
    };
    const std::vector<Case> cases{
        {R"({"type":"ready","build":"b-2","endpoint":"http://x","coreReady":true})", "sidecar reported build b-2"},
        {R"({"type":"ready","endpoint":"http://x","coreReady":true})", "sidecar reported build none"},
        {R"({"type":"ready","build":"b-1","endpoint":"http://x","coreReady":true})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new record for each case, set before make_state picks it up; otherwise a failure from
        // an earlier case would satisfy the wait below.
        live = std::make_shared<FakeLiveRuntime>();
        auto state = make_state();
        const auto sidecar = script("echo '" + c.line + "'\nexec sleep 30");
        ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar, "b-1")));
        if (c.failure) {
            ASSERT_TRUE(eventually([&] { return !live->failures().empty(); }));
            // The failure is filed under the build the sidecar was started as, b-1, whatever the
            // line claims. A line that names no build is reported as "none".
            EXPECT_EQ(live->failures().front(), std::make_pair(std::string("b-1"), *c.failure));
            // The line did carry an endpoint, but a rejected line must not publish it.
            EXPECT_FALSE(state->current_endpoint());
            EXPECT_TRUE(live->ready_builds().empty());
        } else {
            EXPECT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 10s), "http://x");
            EXPECT_EQ(live->ready_builds(), std::vector<std::string>{"b-1"});
            EXPECT_TRUE(live->failures().empty());
        }
        state->stop();
    }
}

TEST_F(SupervisionTest, TheWatchdogFailsALiveBuildThatIsNotReadyInTime) {
    auto state = make_state(&manual_clock);
    const auto sidecar = script(R"(echo '{"type":"ready","build":"b-1","endpoint":"http://x"}'
exec sleep 30)");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar, "b-1")));
    ASSERT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 10s), "http://x");
    // The watchdog must be asleep before the clock moves. If time passed first, its 30s would
    // start later and the sums below would no longer fit.
    ASSERT_TRUE(manual_clock.wait_for_sleepers(1));
    manual_clock.advance(29s);
    // At 29s it still sleeps, although the endpoint is out: an endpoint without coreReady does not
    // count as ready. The next second makes exactly 30s.
    EXPECT_EQ(manual_clock.sleepers(), 1u);
    manual_clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return !live->failures().empty(); }));
    EXPECT_EQ(live->failures(), (std::vector<std::pair<std::string, std::string>>{{"b-1", "Core was not ready within 30s"}}));
    state->stop();
}

TEST_F(SupervisionTest, TheWatchdogLeavesAReadyLiveBuildAlone) {
    auto state = make_state(&manual_clock);
    const auto sidecar = script(R"(echo '{"type":"ready","build":"b-1","endpoint":"http://x","coreReady":true}'
exec sleep 30)");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar, "b-1")));
    ASSERT_TRUE(eventually([&] { return !live->ready_builds().empty(); }));
    ASSERT_TRUE(manual_clock.wait_for_sleepers(1));
    manual_clock.advance(30s);
    ASSERT_TRUE(eventually([&] { return manual_clock.sleepers() == 0; }));
    // That nothing happens cannot be polled for, so the woken watchdog gets a moment in which it
    // could wrongly report a failure.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(live->failures().empty());
    state->stop();
}

TEST_F(SupervisionTest, ALiveBuildThatExitsBeforeReadyIsFailedUnlessShuttingDown) {
    auto state = make_state();
    const auto sidecar = script("exit 1");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar, "b-1")));
    ASSERT_TRUE(eventually([&] { return !live->failures().empty(); }));
    EXPECT_EQ(live->failures().front().second, "sidecar exited before Core was ready");

    // The second half needs an empty record, since the first has just put a failure into the old
    // one.
    live = std::make_shared<FakeLiveRuntime>();
    auto stopping = make_state();
    const auto slow = script(wait_for("go") + "exit 1");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(stopping, run(slow, "b-1")));
    // Set while the script is still held at its gate, so the exit is certain to come after the
    // flag.
    stopping->shutting_down.set(true);
    release("go");
    ASSERT_TRUE(eventually([&] { return stopping->child_exited(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(live->failures().empty());
}

TEST_F(SupervisionTest, AnExitDuringTheEndpointWaitFailsAtOnceWithTheStandardErrorTail) {
    auto state = make_state();
    // The tail drops the blank line, trims the others and joins them with " | ", giving "first
    // problem | second problem".
    const auto sidecar = script(wait_for("go") + R"(echo 'first problem' >&2
echo '   ' >&2
echo '  second problem  ' >&2
exit 3)");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar)));
    std::thread releaser([&] {
        // Gives the main thread time to enter the wait, so that the exit comes during it and not
        // before.
        std::this_thread::sleep_for(50ms);
        release("go");
    });
    // The wait is long; the exit must end it with the tail, not the time-out.
    const auto endpoint = backend::wait_for_desktop_backend_endpoint(*state, 60s);
    // Joined ahead of the assertions: a fatal one returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    releaser.join();
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error(), "desktop backend exited before publishing its endpoint: first problem | second problem. " +
                                    backend::repair_hint());
}

TEST_F(SupervisionTest, ASidecarThatNeverPublishesRunsOutOfTime) {
    auto state = make_state();
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(script("exec sleep 30"))));
    // The process is alive but silent, so only the time limit ends this wait, with a message other
    // than the one for an exit.
    EXPECT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 200ms).error(), "desktop backend endpoint not ready");
    state->stop();
}

TEST_F(SupervisionTest, ANoticedExitHoldsTheNextStartBackUntilItsDelayHasPassed) {
    auto state = make_state(&manual_clock);
    const auto sidecar = script("echo 'gone' >&2\nexit 1");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar)));
    ASSERT_TRUE(eventually([&] { return state->child_exited(); }));

    // The clock has not moved since the exit, so the whole first delay of 2s is still to run. The
    // refused demand spawns nothing and leaves the slot empty.
    EXPECT_EQ(backend::ensure_desktop_backend_started_with(state, run(sidecar)).error(),
              "The desktop backend could not start. Retrying in 2s. Open Diagnostics for details.");
    EXPECT_EQ(spawns.load(), 1);
    EXPECT_FALSE(child_pid(*state));

    // 0.5s of the 2s remain, and the message rounds up to 1s. Another 500ms reaches the delay
    // exactly, which is enough to allow the start.
    manual_clock.advance(1500ms);
    EXPECT_EQ(backend::ensure_desktop_backend_started_with(state, run(sidecar)).error(),
              "The desktop backend could not start. Retrying in 1s. Open Diagnostics for details.");
    manual_clock.advance(500ms);
    EXPECT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar)));
    EXPECT_EQ(spawns.load(), 2);
    // The tail was emptied for the new process, which then added its own line.
    EXPECT_TRUE(eventually([&] { return state->stderr_tail.get() == std::deque<std::string>{"gone"}; }));
}

TEST_F(SupervisionTest, AFailedSpawnCountsAsAFailure) {
    auto state = make_state(&manual_clock);
    const auto missing = dir / "no-such-sidecar";
    const auto first = backend::ensure_desktop_backend_started_with(state, run(missing));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "failed to start desktop backend sidecar: No such file or directory (os error 2)");
    // The first demand reports the spawn error itself; this one is turned away by the back-off. A
    // refusal is not a further failure, so the count stays at one.
    EXPECT_EQ(backend::ensure_desktop_backend_started_with(state, run(missing)).error(),
              "The desktop backend could not start. Retrying in 2s. Open Diagnostics for details.");
    EXPECT_EQ(state->restart_policy.get().failures(), 1u);
}

TEST_F(SupervisionTest, NothingStartsAfterStop) {
    support::LogCapture log;
    auto state = make_state();
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(script("exec sleep 30"))));
    const pid_t pid = *child_pid(*state);
    state->stop();

    // Ended by the termination signal and collected by stop itself.
    EXPECT_EQ(support::count_lines_with(log.lines(), "[desktop-backend][INFO] desktop backend stopped: it was killed by signal 15"), 1u);
    EXPECT_TRUE(process_gone(pid));
    // After a stop a demand reports success but starts nothing, as the unchanged spawn count
    // shows.
    EXPECT_TRUE(backend::ensure_desktop_backend_started_with(state, run(script("exec sleep 30"))));
    EXPECT_EQ(spawns.load(), 1);
    // Ends with the exit message and not the time-out. The sidecar wrote nothing to standard
    // error, so neither a tail nor the repair hint follows.
    EXPECT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 10s).error(),
              "desktop backend exited before publishing its endpoint");
}

TEST_F(SupervisionTest, AStopThatComesWhileAStartWaitsForTheSlotWins) {
    auto state = make_state();
    std::thread starter;
    {
        // Holding the slot keeps the start from going ahead. The flag is set before the lock is
        // released, so the start must look at the flag again once it has the slot.
        auto held = state->child.lock();
        starter = std::thread([&] { EXPECT_TRUE(backend::ensure_desktop_backend_started_with(state, run(script("exec sleep 30")))); });
        // Let the start pass its first look at the flag and queue for the slot.
        std::this_thread::sleep_for(50ms);
        state->shutting_down.set(true);
    }
    // Outside the block on purpose: joining while the slot is still held would wait forever for a
    // thread that is waiting for the slot.
    starter.join();
    EXPECT_EQ(spawns.load(), 0);
}

TEST_F(SupervisionTest, KillChildEndsTheProcessAtOnceAndAllowsARestart) {
    auto state = make_state(&manual_clock);
    const auto sidecar = script(R"(echo '{"type":"ready","endpoint":"http://x","coreReady":true}'
exec sleep 30)");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar)));
    ASSERT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 10s), "http://x");
    state->kill_child();
    EXPECT_FALSE(child_pid(*state));
    EXPECT_FALSE(state->current_endpoint());
    // The clock has not moved, so this succeeds only because a deliberate kill brings no back-off,
    // unlike a death that was noticed.
    EXPECT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar)));
    EXPECT_EQ(spawns.load(), 2);
    EXPECT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 10s), "http://x");
    state->stop();
}

TEST_F(SupervisionTest, ANoticedDeathTakesWhatTheSidecarStartedAndItsReadersWithIt) {
    // The count covers the whole test program, so readers left from earlier tests have to be gone
    // before the numbers below mean anything.
    ASSERT_TRUE(eventually([] { return reader_threads() == 0; })) << "readers of earlier sidecars still run";
    auto state = make_state(&manual_clock);
    // The sidecar leaves a child behind that holds both its output pipes, then dies.
    const auto recorded = dir / "grandchild";
    // The pid goes to a temporary file that is then renamed, so the awaited name appears only once
    // its content is complete. The background sleep stays in the script's process group and keeps
    // the pipes open, so the script's death alone would not end the readers.
    const auto sidecar = script("sleep 300 &\necho $! > '" + recorded.string() + ".tmp'\nmv '" + recorded.string() +
                                ".tmp' '" + recorded.string() + "'\n" + wait_for("go") + "exit 1");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar)));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(recorded); }));
    const pid_t grandchild = std::stoi(dir.read("grandchild"));
    // Each reader names itself once it runs, which on a busy machine can come a little later.
    EXPECT_TRUE(eventually([] { return reader_threads() == 2; })) << "the sidecar's output has no readers";

    release("go");
    ASSERT_TRUE(eventually([&] { return state->restart_policy.get().failures() == 1; }))
        << "the death was not noticed without a demand";
    EXPECT_FALSE(child_pid(*state));
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); })) << "the sidecar's child outlived it";
    EXPECT_TRUE(eventually([] { return reader_threads() == 0; })) << "the dead sidecar's readers still run";
    // Only reached alive when the check above has failed; it keeps the 300s sleep from being left
    // behind.
    if (!process_gone(grandchild)) {
        ::kill(grandchild, SIGKILL);
    }
}

TEST_F(SupervisionTest, ADeathIsNoticedAtOnceAndTheRestartFollowsTheBackOffFromIt) {
    support::LogCapture log;
    auto state = make_state(&manual_clock);
    const auto sidecar = script("exit 1");
    const auto ensure = [&] { return backend::ensure_desktop_backend_started_with(state, run(sidecar)); };
    // Declared after everything it refers to, so it is stopped and joined before those objects are
    // destroyed, even when an assertion returns early.
    std::jthread keep_alive([&](std::stop_token stop) { backend::run_keep_alive(*state, ensure, stop); });
    ASSERT_TRUE(ensure());

    int deaths = 0;
    // The delay doubles from 2s to 16s and then stands at 30s, not 32s. For the first death the
    // clock moves 1s, with one spawn still counted, then 1s more, which brings the second.
    for (const auto delay : {2s, 4s, 8s, 16s, 30s}) {
        SCOPED_TRACE(delay.count());
        ++deaths;
        // The death must be recorded before the clock moves, because the delay counts from the
        // clock's time at that moment.
        ASSERT_TRUE(eventually([&] { return state->restart_policy.get().failures() == static_cast<std::uint64_t>(deaths); }));
        // Nothing starts before the delay has passed since the death, and the restart comes as
        // soon as it has, not at some later pass of the keep-alive.
        manual_clock.advance(delay - 1s);
        EXPECT_EQ(spawns.load(), deaths);
        manual_clock.advance(1s);
        ASSERT_TRUE(eventually([&] { return spawns.load() == deaths + 1; }));
    }
    // The sixth death in a row pauses automatic starts; that is said once, not at every pass.
    ASSERT_TRUE(eventually([&] { return state->restart_policy.get().failures() == 6; }));
    for (int pass = 0; pass < 4; ++pass) {
        // Moving the clock while the keep-alive is not asleep would wake nobody, so each step
        // first waits for it to sleep.
        ASSERT_TRUE(manual_clock.wait_for_sleepers(1));
        manual_clock.advance(5s);
    }
    ASSERT_TRUE(manual_clock.wait_for_sleepers(1));
    keep_alive.request_stop();
    keep_alive.join();
    // The first start and the five restarts; the sixth death brought no other.
    EXPECT_EQ(spawns.load(), 6);

    const auto lines = log.lines();
    for (const auto delay : {2, 4, 8, 16, 30}) {
        EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][WARN] desktop backend could not start: it exited with status 1 "
                                    "before it was ready; starting it again in " +
                                        std::to_string(delay) + "s"),
                  1u)
            << delay;
    }
    EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][ERROR] desktop backend could not start: it exited with status 1 before "
                                "it was ready; automatic restarts are paused after 6 failures in a row"),
              1u);
    // Several passes were made while starts were paused, yet the message appears once.
    EXPECT_EQ(support::count_lines_with(lines, "health check failed: The desktop backend keeps failing."), 1u);
    EXPECT_EQ(support::count_lines_with(lines, "Retrying in"), 0u) << "a pass of the keep-alive met the back-off";
}

TEST_F(SupervisionTest, TheLogSaysOnceHowTheSidecarEndedAndWhetherItHadBeenReady) {
    struct Case {
        std::string body;
        std::string line;
    };
    // The first script is ready before it exits, the second never is, which decides between the
    // two wordings. $$ is the shell's own pid, so that script dies by a signal and has no exit
    // status.
    const std::vector<Case> cases{
        {R"(echo '{"type":"ready","endpoint":"http://127.0.0.1:1","coreReady":true}'
)" + wait_for("go-1") + "exit 3",
         "[desktop-backend][WARN] desktop backend stopped running: it exited with status 3; starting it again in 2s"},
        {wait_for("go-2") + "kill -9 $$",
         "[desktop-backend][WARN] desktop backend could not start: it was killed by signal 9 before it was ready; "
         "starting it again in 2s"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        support::LogCapture log;
        auto state = make_state(&manual_clock);
        ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(script(c.body))));
        // Only the first body starts with echo. Its ready line must have been handled before the
        // gate opens, or the exit could be logged as one before readiness.
        if (c.body.starts_with("echo")) {
            ASSERT_EQ(backend::wait_for_desktop_backend_endpoint(*state, 10s), "http://127.0.0.1:1");
        }
        // Gives go-1 and then go-2, matching the order of the cases above.
        release("go-" + std::to_string(++n));
        ASSERT_TRUE(eventually([&] { return state->restart_policy.get().failures() == 1; }));
        // A later demand finds nothing left to notice.
        EXPECT_FALSE(backend::ensure_desktop_backend_started_with(state, run(script(c.body))));
        const auto lines = log.lines();
        EXPECT_EQ(support::count_lines_with(lines, c.line), 1u);
        // The sum covers both wordings, so it catches a repeated line as well as one of the other
        // kind.
        EXPECT_EQ(support::count_lines_with(lines, "desktop backend stopped running") + support::count_lines_with(lines, "desktop backend could not start"),
                  1u);
    }
}

TEST_F(SupervisionTest, OutputReachesTheLogEscapedAndWithinItsBudget) {
    support::LogCapture log;
    // No time passes on this clock, so the budget is the first burst.
    auto state = make_state(&manual_clock);
    // The raw string leaves the backslashes to the shell's printf, which turns \033 into the
    // escape byte and \007 into the bell. The log has to show them as the text \x1b and \x07.
    const auto sidecar = script(R"(printf '\033[31mred\033[0m and a bell \007\n'
printf 'warning \033]0;title\007\n' >&2
seq 1 50000
echo '{"type":"ready","endpoint":"http://127.0.0.1:9","coreReady":true}'
seq 50001 100000
exit 0)");
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, run(sidecar)));
    // The ready line in the middle of the flood is handled all the same.
    ASSERT_TRUE(eventually([&] { return live->bundled_ready() == 1; }));
    // The summary counts every line left out, so once it is there the flood has been read to its
    // end.
    ASSERT_TRUE(eventually([&] { return log.text().find("out of the log") != std::string::npos; }));

    const auto lines = log.lines();
    EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][INFO] \\x1b[31mred\\x1b[0m and a bell \\x07"), 1u);
    EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][WARN] warning \\x1b]0;title\\x07"), 1u);
    EXPECT_EQ(support::count_lines_with(lines, "\x1b"), 0u);
    // 100001 lines that are not ready lines: the burst of 200 is logged, the rest counted once.
    EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][INFO]"), backend::OutputLog::burst_lines + 1);
    // One coloured line and twice 50000 numbers make 100001; less the 200 of the burst, 99801 are
    // left out.
    EXPECT_EQ(support::count_lines_with(lines, "[desktop-backend][INFO] left 99801 lines of the sidecar's standard output out of the "
                                "log (over 20 lines a second)"),
              1u);
}

}  // namespace
