// The native update run against a scripted updater: the status sequences users see, the
// waiting update that outlives later failures, forced versions, runs taking turns, and the
// loop's cycles against a recording sleep.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/small_runtime.h"
#include "update/check_and_install.h"
#include "update/native_update_loop.h"
#include "update/version_rules.h"

namespace update {
namespace {

using namespace std::chrono_literals;

// ---- Version rules ----

TEST(VersionIsNewer, ComparesComponentByComponent) {
    // `newer` is the expected answer to whether `a` is newer than `b`. The question has a
    // direction, so equal versions give false.
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // The two long numbers sit on either side of the 64-bit limit: 18446744073709551615 is the
    // largest value that fits and beats 1, while one more reads as 0 and loses to it.
    const Case cases[] = {
        {"0.3.1", "0.3.0", true},
        {"0.3.0", "0.3.1", false},
        {"0.3.0", "0.3.0", false},
        {"0.10.0", "0.9.9", true},         // numbers, not text
        {"1.0", "0.99.99", true},
        {"0.3.0.1", "0.3.0", true},        // a missing component counts as 0
        {"0.3.0", "0.3.0.0", false},
        {"0.3.0-beta.1", "0.3.0", true},   // "0-beta" reads 0, then a fourth component 1
        {"0.3.0-rc", "0.3.0", false},      // the suffix is cut off
        {"0.3.0 build", "0.3.0", false},   // so is anything after a blank
        {"v1.0.0", "0.9.0", false},        // a leading letter makes the piece 0
        {"+1.0.0", "0.9.0", true},         // a leading '+' is allowed
        {"1..1", "1.0.0", true},           // empty pieces count as 0 and keep their place
        {"18446744073709551616.0", "1.0", false},  // too large reads as 0
        {"18446744073709551615.0", "1.0", true},
        {"", "0", false},
        {"1", "", true},
    };
    for (const Case& c : cases) {
        // A failing row does not stop the loop, and the message names its pair, which the line
        // number could not tell.
        EXPECT_EQ(version_is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    }
}

// Two conditions have to meet: the offered text is on the list exactly, and the running version is
// neither that same text nor newer by its components. For "0.3.0-rc" the components tie with
// 0.3.0, and the different text is enough to force the update.
TEST(ForcedUpdate, OnlyListedVersionsOfferedToAnOlderInstallation) {
    struct Case {
        const char* running;
        const char* offered;
        bool forced;
    };
    // In the last row the third components compare as numbers, 10 against 1, so the listed 0.3.1
    // is older than what runs and is not forced.
    const Case cases[] = {
        {"0.2.33", "0.2.34", true},
        {"0.2.34", "0.2.34", false},    // already there
        {"0.3.1", "0.3.0", false},      // running is newer
        {"0.3.0-rc", "0.3.0", true},    // same components, other text
        {"0.2.0", "0.3.1", true},
        {"0.2.0", "0.3.2", false},      // not on the list
        {"0.2.0", "0.3.0 ", false},     // exact text only
        {"0.3.10", "0.3.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_forced_update(c.running, c.offered), c.forced) << c.running << " offered " << c.offered;
    }
}

TEST(OfferIsNewer, FollowsSemanticVersionPrecedenceAndFallsBackToComponents) {
    struct Case {
        std::string_view offered;
        std::string_view running;
        bool newer;
    };
    const Case cases[] = {
        {"0.3.11", "0.3.10", true},
        {"0.3.10", "0.3.10", false},
        {"0.3.9", "0.3.10", false},
        {"1.0.0", "0.99.99", true},
        {"0.3.11-beta.1", "0.3.10", true},
        // A pre-release comes before its release, both ways round.
        {"0.3.11", "0.3.11-beta.1", true},
        {"0.3.11-beta.1", "0.3.11", false},
        // Pre-release identifiers: numbers by value, numbers before words, more fields later.
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
        {"1.0.0-beta.11", "1.0.0-beta.2", true},
        {"1.0.0-rc.1", "1.0.0-beta.11", true},
        {"1.0.0-Beta", "1.0.0-alpha", false},  // ASCII order: upper case first
        // Build metadata does not count.
        {"1.0.0+build.2", "1.0.0+build.1", false},
        {"1.0.0+build", "1.0.0", false},
        {"1.0.1+build", "1.0.0", true},
        // Numbers beyond 64 bits still compare.
        {"18446744073709551616.0.0", "18446744073709551615.0.0", true},
        // Not semantic versions: the component rule.
        {"0.3.11.1", "0.3.11", true},
        {"0.4", "0.3.9", true},
        {"01.0.0", "0.9.0", true},
        {"v1.0.0", "0.3.0", false},  // "v1" reads as 0
        {"0.3.11-beta.01", "0.3.11", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offer_is_newer(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
    }
}

// ---- The run ----

// One scripted answer of the feed and of the install, per run; the last repeats.
struct Script {
    // Makes the factory fail, so no updater exists and the timeline gets no "check".
    std::optional<std::string> build_error{};
    // Looked at before `offered`, so a script with both set fails its check.
    std::optional<std::string> check_error{};
    std::optional<std::string> offered{};  // none: no newer version
    // Returned after the chunks were reported, so a failed install still leaves a "progress"
    // event.
    std::optional<std::string> install_error{};
    // The byte count of each progress call. They add up to 150, the size in the offer.
    std::vector<std::uint64_t> chunks = {100, 50};
    // Handed on with each chunk. It differs from the 150 bytes sent, so "150/1000" shows that the
    // total comes from here and not from the chunks or the offer.
    std::optional<std::uint64_t> content_length = 1000;
};

// Plays one Script for one run. It writes into the recorder's timeline and reads the recorder's
// state through references, so the recorder has to outlive it.
class ScriptedUpdater final : public NativeUpdater {
public:
    ScriptedUpdater(Script script, std::vector<std::string>& events, UpdateState& state)
        : script_(std::move(script)), events_(events), state_(state) {}

    base::Result<std::optional<NativeOffer>> check() override {
        events_.push_back("check");
        if (script_.check_error) {
            return base::fail(*script_.check_error);
        }
        if (!script_.offered) {
            // No newer version is a success holding nothing, unlike a failed check, which is an
            // error.
            return std::optional<NativeOffer>{};
        }
        return std::optional<NativeOffer>{NativeOffer{.version = *script_.offered,
                                                      .url = "http://127.0.0.1/p.tar.gz",
                                                      .size = 150,
                                                      .signature = "sig"}};
    }

    // Acts as the download: it reports the chunks, then looks at the shared state to see what the
    // run's progress callback made of them. The offer's address and signature play no part.
    base::Status download_and_install(const NativeOffer& offer, const DownloadProgress& progress) override {
        events_.push_back("install " + offer.version);
        for (const std::uint64_t chunk : script_.chunks) {
            // Passes the size of this chunk, not a running total. The calls with 100 and 50 have
            // to show up as 150 downloaded, so the adding is the run's work.
            progress(chunk, script_.content_length);
        }
        // What the user sees while the bytes arrive.
        const UpdateStatus during = state_.snapshot();
        // Written once, after the last chunk. A state without a count reads as 0 and one without a
        // total as "none".
        events_.push_back("progress " + std::to_string(during.downloaded.value_or(0)) + "/" +
                          (during.total ? std::to_string(*during.total) : std::string("none")));
        if (script_.install_error) {
            return base::fail(*script_.install_error);
        }
        return {};
    }

private:
    // A copy, because the recorder may drop its own from the queue as soon as the updater is made.
    Script script_;
    std::vector<std::string>& events_;
    UpdateState& state_;
};

// Records status changes, notifications and updater calls in one timeline.
struct RunRecorder {
    UpdateState state;
    std::vector<std::string> events;
    // Must not be empty, since the factory reads the front. The default script finds no newer
    // version.
    std::deque<Script> scripts{Script{}};
    // Taken when `run` builds the UpdateRun, so a test sets it before that.
    std::string running_version = "0.3.10";

    // Gives "error 0.4.0 (cut off)" with all three parts and just "idle" with the first alone.
    static std::string describe(const std::string& s, const std::optional<std::string>& version,
                                const std::optional<std::string>& error) {
        std::string text = s;
        if (version) {
            text += " " + *version;
        }
        if (error) {
            text += " (" + *error + ")";
        }
        return text;
    }

    // The callbacks hold `this`, so the recorder must neither move nor go away while the UpdateRun
    // is in use.
    UpdateRun run() {
        return UpdateRun{
            .make_updater = [this]() -> base::Result<std::unique_ptr<NativeUpdater>> {
                // Copied before the queue is popped. With scripts A and B the first updater gets
                // A, and the second and later ones get B.
                Script script = scripts.front();
                if (scripts.size() > 1) {
                    scripts.pop_front();
                }
                if (script.build_error) {
                    return base::fail(*script.build_error);
                }
                return std::make_unique<ScriptedUpdater>(script, events, state);
            },
            .running_version = running_version,
            .set_status =
                [this](UpdatePhase s, std::optional<std::string> version, std::optional<std::string> error) {
                    // Records what the run asked for, before the state decides whether to take it;
                    // the timeline can say "error" while the snapshot stays ready. It also has to
                    // come before the strings are moved away below.
                    events.push_back("status " + describe(std::string(to_string(s)), version, error));
                    // The program's setter keeps a waiting update over a failure.
                    state.replace_status_keeping_ready(s, std::move(version), std::move(error));
                },
            .notify_ready = [this](const std::string& version) { events.push_back("notify " + version); },
        };
    }

    std::vector<std::string> run_once() {
        // Clears the timeline but not the state, so a second call returns its own events yet
        // starts from the status the first one left.
        events.clear();
        check_and_install_update(state, run());
        return events;
    }

    // Goes to the state directly, so preparing a waiting update leaves no event.
    void make_ready(const std::string& version) { state.replace_status(update::UpdatePhase::ready, version, std::nullopt); }
};

using Events = std::vector<std::string>;

TEST(CheckAndInstall, StatusSequencesFromIdle) {
    struct Case {
        const char* name;
        Script script;
        // The whole timeline in order, so an additional, missing or swapped event fails the row.
        Events expected;
        UpdateStatus final_status;
    };
    // The user is notified before the status turns ready. A failed build or check gives an error
    // without a version, as no offer was seen; a failed install keeps the version it was working
    // on.
    const Case cases[] = {
        {"no newer version", Script{}, {"status checking", "check", "status idle"}, UpdateStatus{}},
        {"newer version installed",
         Script{.offered = "0.4.0"},
         {"status checking", "check", "status downloading 0.4.0", "install 0.4.0", "progress 150/1000",
          "notify 0.4.0", "status ready 0.4.0"},
         UpdateStatus{.state = update::UpdatePhase::ready, .version = "0.4.0"}},
        {"progress without a content length",
         Script{.offered = "0.4.0", .content_length = std::nullopt},
         {"status checking", "check", "status downloading 0.4.0", "install 0.4.0", "progress 150/none",
          "notify 0.4.0", "status ready 0.4.0"},
         UpdateStatus{.state = update::UpdatePhase::ready, .version = "0.4.0"}},
        {"feed check failed",
         Script{.check_error = "update feed answered 503 Service Unavailable"},
         {"status checking", "check", "status error (update feed answered 503 Service Unavailable)"},
         UpdateStatus{.state = update::UpdatePhase::error, .error = "update feed answered 503 Service Unavailable"}},
        {"updater not built",
         Script{.build_error = "invalid updater endpoint: Bad scheme"},
         {"status checking", "status error (invalid updater endpoint: Bad scheme)"},
         UpdateStatus{.state = update::UpdatePhase::error, .error = "invalid updater endpoint: Bad scheme"}},
        {"install failed",
         Script{.offered = "0.4.0", .install_error = "signature does not verify"},
         {"status checking", "check", "status downloading 0.4.0", "install 0.4.0", "progress 150/1000",
          "status error 0.4.0 (signature does not verify)"},
         UpdateStatus{.state = update::UpdatePhase::error, .version = "0.4.0", .error = "signature does not verify"}},
    };
    for (const Case& c : cases) {
        // A new recorder per row, so that each starts from idle.
        RunRecorder recorder;
        recorder.scripts = {c.script};
        EXPECT_EQ(recorder.run_once(), c.expected) << c.name;
        EXPECT_EQ(recorder.state.snapshot(), c.final_status) << c.name;
    }
}

// With an update waiting, a run leaves out "status checking", so the ready status stays in view
// while the feed is asked. It becomes visible again only when a version other than the waiting one
// is downloaded.
TEST(CheckAndInstall, AWaitingUpdateStaysReadyWhateverLaterRunsMeet) {
    struct Case {
        const char* name;
        Script script;
        Events expected;
        UpdateStatus final_status;
    };
    const UpdateStatus ready_040{.state = update::UpdatePhase::ready, .version = "0.4.0"};
    // The ready status survives in two ways. A failed build still asks for "error", which the
    // state turns down; after a failed install the run itself asks for "ready 0.4.0" again, as the
    // status had already moved to downloading 0.5.0.
    const Case cases[] = {
        {"same version offered", Script{.offered = "0.4.0"}, {"check"}, ready_040},
        {"no newer version", Script{}, {"check"}, ready_040},
        {"feed check failed", Script{.check_error = "timed out"}, {"check"}, ready_040},
        {"updater not built",
         Script{.build_error = "invalid updater endpoint: Bad scheme"},
         {"status error (invalid updater endpoint: Bad scheme)"},
         ready_040},
        {"a still newer version installed",
         Script{.offered = "0.5.0"},
         {"check", "status downloading 0.5.0", "install 0.5.0", "progress 150/1000", "notify 0.5.0",
          "status ready 0.5.0"},
         UpdateStatus{.state = update::UpdatePhase::ready, .version = "0.5.0"}},
        {"a still newer version failed",
         Script{.offered = "0.5.0", .install_error = "download answered 404 Not Found"},
         {"check", "status downloading 0.5.0", "install 0.5.0", "progress 150/1000", "status ready 0.4.0"},
         ready_040},
    };
    for (const Case& c : cases) {
        support::LogCapture log;
        RunRecorder recorder;
        // Has to come before the run, which chooses its path by the status it finds.
        recorder.make_ready("0.4.0");
        recorder.scripts = {c.script};
        EXPECT_EQ(recorder.run_once(), c.expected) << c.name;
        EXPECT_EQ(recorder.state.snapshot(), c.final_status) << c.name;
    }
}

TEST(CheckAndInstall, FailuresOfTheFeedAreLoggedAndInstallFailuresAreNot) {
    support::LogCapture log;
    RunRecorder recorder;
    // The first run uses up the failing check and the second gets the failing install, both under
    // one log capture.
    recorder.scripts = {Script{.check_error = "update feed: connection refused"},
                        Script{.offered = "0.4.0", .install_error = "package is larger than announced"}};
    recorder.run_once();
    recorder.run_once();
    // Taken after both runs, so the search that must find nothing covers the failed install too.
    // That failure reaches the user through the error status instead.
    const std::string text = log.text();
    EXPECT_NE(text.find("[updater][WARN] update check failed: update feed: connection refused"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("package is larger than announced"), std::string::npos) << text;
}

TEST(CheckAndInstall, ARunAfterAFailedOneStartsWithChecking) {
    // One recorder for both runs, so the second starts from the error left by the first. An error
    // is not a waiting update, and "checking" is shown again.
    RunRecorder recorder;
    recorder.scripts = {Script{.offered = "0.5.0", .install_error = "cut off"}, Script{}};
    // The extra parentheses keep the commas of the braced list from being read as further macro
    // arguments.
    EXPECT_EQ(recorder.run_once(), (Events{"status checking", "check", "status downloading 0.5.0", "install 0.5.0",
                                           "progress 150/1000", "status error 0.5.0 (cut off)"}));
    EXPECT_EQ(recorder.run_once().front(), "status checking");
}

TEST(CheckAndInstall, RecordsAForcedVersionOnTheWay) {
    RunRecorder recorder;
    recorder.running_version = "0.2.33";
    // The first offer installs well but is not listed; the second is listed but fails to install.
    // Together they show that the record depends on the list and not on the outcome.
    recorder.scripts = {Script{.offered = "0.3.2"}, Script{.offered = "0.3.1", .install_error = "cut off"}};
    recorder.run_once();
    EXPECT_EQ(recorder.state.forced_version(), std::nullopt) << "0.3.2 is not on the list";
    recorder.run_once();
    EXPECT_EQ(recorder.state.forced_version(), "0.3.1") << "recorded even though the install failed";
}

TEST(CheckAndInstall, ConcurrentRunsTakeTurnsInTheOrderTheyAsked) {
    // The first run's install blocks until released; the others queue behind it and each makes
    // its own complete check afterwards.
    UpdateState state;
    // Guards `order`, which the updaters write from three threads.
    std::mutex mutex;
    std::vector<std::string> order;
    // Shared by the three updaters and not set back, so once it is true the later installs pass
    // without waiting.
    std::atomic<bool> release{false};
    std::atomic<int> installs_started{0};

    // Notes its check, then holds its install, and with it the run's turn, until `release` is set.
    class BlockingUpdater final : public NativeUpdater {
    public:
        BlockingUpdater(int id, std::mutex& m, std::vector<std::string>& o, std::atomic<bool>& r,
                        std::atomic<int>& started)
            : id_(id), mutex_(m), order_(o), release_(r), started_(started) {}
        base::Result<std::optional<NativeOffer>> check() override {
            const std::lock_guard lock(mutex_);
            order_.push_back("check " + std::to_string(id_));
            // Versions rise with the id, 0.4.1 to 0.4.3, so each run finds something newer than
            // the update the one before left waiting and does install.
            return std::optional<NativeOffer>{NativeOffer{.version = "0.4." + std::to_string(id_)}};
        }
        base::Status download_and_install(const NativeOffer&, const DownloadProgress&) override {
            // Counted before the wait: this tells the test that the first run is inside its
            // install and has the lock.
            ++started_;
            // Waits without holding `mutex_`; otherwise the test could not look at `order` before
            // it sets `release`, and neither side would get on.
            while (!release_) {
                std::this_thread::sleep_for(1ms);
            }
            const std::lock_guard lock(mutex_);
            order_.push_back("installed " + std::to_string(id_));
            return {};
        }

    private:
        int id_;
        std::mutex& mutex_;
        std::vector<std::string>& order_;
        std::atomic<bool>& release_;
        std::atomic<int>& started_;
    };

    // The state and the counters are captured by reference and have to outlive the threads. In the
    // factory `id` is captured by value, as the factory is called after `run_for` has returned.
    auto run_for = [&](int id) {
        return UpdateRun{
            .make_updater = [&, id]() -> base::Result<std::unique_ptr<NativeUpdater>> {
                return std::make_unique<BlockingUpdater>(id, mutex, order, release, installs_started);
            },
            .running_version = "0.3.10",
            .set_status = [&](UpdatePhase s, std::optional<std::string> v,
                              std::optional<std::string> e) { state.replace_status(s, std::move(v), std::move(e)); },
            .notify_ready = {},
        };
    };
    const UpdateRun first = run_for(1);
    const UpdateRun second = run_for(2);
    const UpdateRun third = run_for(3);

    std::thread one([&] { check_and_install_update(state, first); });
    // Starting threads gives no order by itself. The second starts once the first is installing,
    // and the third once the second is counted as waiting, which fixes the order in which they
    // ask.
    while (installs_started == 0) {
        std::this_thread::sleep_for(1ms);
    }
    std::thread two([&] { check_and_install_update(state, second); });
    while (state.check_lock().waiting() < 1) {
        std::this_thread::sleep_for(1ms);
    }
    std::thread three([&] { check_and_install_update(state, third); });
    while (state.check_lock().waiting() < 2) {
        std::this_thread::sleep_for(1ms);
    }
    {
        // The lock is needed even to read, as the other threads are still running. At this point
        // the first run has checked but not installed.
        const std::lock_guard lock(mutex);
        EXPECT_EQ(order, (std::vector<std::string>{"check 1"})) << "the others wait for the lock";
    }
    release = true;
    one.join();
    two.join();
    three.join();
    // Read without the mutex, since the joins have ended the writers. The pairs do not interleave,
    // so no check ran during another run's install.
    EXPECT_EQ(order, (std::vector<std::string>{"check 1", "installed 1", "check 2", "installed 2", "check 3",
                                               "installed 3"}));
    EXPECT_EQ(state.ready_version(), "0.4.3");
}

TEST(CheckAndInstallLater, WaitsItsTurnHoldingNoThreadAndAnswersOnceItsRunIsOver) {
    // One thread in the pool: a call that held it while waiting would starve everything else.
    const auto created = support::small_runtime();
    ASSERT_NE(created, nullptr);
    base::Runtime& pool = *created;
    const auto state = std::make_shared<UpdateState>();
    // Atomic because the factory runs on the pool's thread while the test reads the count.
    std::atomic<int> runs{0};
    // The shortest run there is: the factory counts the call and fails, so no feed or install is
    // involved.
    const UpdateRun run{
        .make_updater = [&runs]() -> base::Result<std::unique_ptr<NativeUpdater>> {
            ++runs;
            return base::fail("no feed here");
        },
        .running_version = "0.3.10",
        .set_status =
            [&state](UpdatePhase s, std::optional<std::string> v, std::optional<std::string> e) {
                state->replace_status(s, std::move(v), std::move(e));
            },
        .notify_ready = {},
    };

    // The test takes the turn itself, so the run below has to queue. The optional lets it give the
    // turn back at a chosen moment.
    std::optional<base::AsyncMutex::Guard> under_way(state->check_lock().lock());
    std::promise<base::Status> answered;
    check_and_install_later(state, run, pool, [&answered](base::Status ran) { answered.set_value(std::move(ran)); });
    // A small job gets through the single thread while the run is queued, which it could not do if
    // the waiting run occupied that thread.
    EXPECT_EQ(pool.spawn_blocking([] { return 1; }).wait_for(30s), 1) << "the queued run holds the pool's thread";
    EXPECT_EQ(runs.load(), 0);

    under_way.reset();
    auto outcome = answered.get_future();
    // Stops the test on a timeout, because `get` below would otherwise block for good.
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    // The answer says that the run took place, not that it went well: the factory's failure is
    // found in the state's error instead.
    EXPECT_TRUE(outcome.get().has_value());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(state->snapshot().error, "no feed here");

    pool.shutdown();
    std::optional<base::Status> refused;
    // With the pool shut down, the callback runs before the call returns. That is why a plain
    // local can take the answer and is checked without waiting.
    check_and_install_later(state, run, pool, [&refused](base::Status ran) { refused = std::move(ran); });
    ASSERT_TRUE(refused.has_value()) << "answered at once, not left open";
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error(), "the update check could not run: the runtime has shut down");
    EXPECT_EQ(runs.load(), 1);
    // A refused call that kept its turn would block the runs after it, so the lock has to be free
    // here.
    EXPECT_TRUE(state->check_lock().try_lock().has_value()) << "the turn was passed on";
}

// `found` is compared both with the returned value and with the version left in the state, so a
// row without a forced offer also checks that nothing was recorded.
TEST(ProbeForcedUpdate, RecordsOnlyAForcedOfferAndNeverTouchesTheStatus) {
    struct Case {
        Script script;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {Script{.offered = "0.3.1"}, "0.3.1"},
        {Script{.offered = "0.3.2"}, std::nullopt},
        {Script{}, std::nullopt},
        {Script{.check_error = "refused"}, std::nullopt},
        {Script{.build_error = "invalid updater endpoint: x"}, std::nullopt},
    };
    for (const Case& c : cases) {
        support::LogCapture log;
        RunRecorder recorder;
        recorder.running_version = "0.2.40";
        recorder.scripts = {c.script};
        // The probe gets a complete UpdateRun whose setter would write "status" events, so
        // touching the status would show in the timeline.
        EXPECT_EQ(probe_forced_update(recorder.state, recorder.run()), c.found);
        EXPECT_EQ(recorder.state.forced_version(), c.found);
        EXPECT_EQ(recorder.state.snapshot(), UpdateStatus{});
        for (const std::string& event : recorder.events) {
            // "check" is allowed, since the probe has to ask the feed. An install is not, even
            // when the offer is a forced one.
            EXPECT_FALSE(event.starts_with("status") || event.starts_with("install")) << event;
        }
        EXPECT_EQ(log.text(), "") << "the probe logs nothing";
    }
}

// The focuses come at 0, 30, 120, 180 and 240 s. The first runs, the second is too early, and the
// third finds updates off but restarts the spacing. At 180 s just 60 s have passed since then; at
// 240 s it is 120 s, which is enough.
TEST(FocusCheck, AtMostOneRunPerTwoMinutesAndOnlyWithAutomaticUpdates) {
    support::ManualClock clock;
    UpdateState state(clock);
    bool auto_update = true;
    int runs = 0;
    // Both callbacks read the locals by reference, so switching `auto_update` between focuses
    // takes effect at the next one.
    const auto focus = [&] { return start_check_on_focus(state, [&] { return auto_update; }, [&] { ++runs; }); };

    EXPECT_TRUE(focus()) << "the first focus";
    clock.advance(30s);
    EXPECT_FALSE(focus());
    clock.advance(90s);  // 120 s after the first
    auto_update = false;
    EXPECT_FALSE(focus()) << "automatic updates off";
    auto_update = true;
    clock.advance(60s);
    EXPECT_FALSE(focus()) << "the focus with updates off still restarted the spacing";
    clock.advance(60s);
    EXPECT_TRUE(focus());
    EXPECT_EQ(runs, 2);
}

// ---- The loop ----

struct LoopRecorder {
    RunRecorder runs;
    // Must not be empty, as the last index is worked out from its size.
    std::vector<bool> auto_update = {true};  // one per settings read, the last repeats
    std::size_t reads = 0;
    std::vector<std::chrono::nanoseconds> sleeps;
    // The sleep with this number answers false and ends the loop. The first sleep comes before the
    // first cycle, so 4 waits give 3 cycles.
    std::size_t waits = 4;

    NativeLoopHooks hooks() {
        return NativeLoopHooks{
            .auto_update =
                [this] {
                    // Reads beyond the list stay on its last entry: with {false, true}, the third
                    // read gives true again.
                    const bool value = auto_update[std::min(reads, auto_update.size() - 1)];
                    ++reads;
                    runs.events.push_back(value ? "auto on" : "auto off");
                    return value;
                },
            .sleep =
                [this](std::chrono::nanoseconds duration) {
                    // Recorded before the answer, so the sleep that ends the loop is in both lists
                    // too.
                    sleeps.push_back(duration);
                    runs.events.push_back("sleep");
                    return sleeps.size() < waits;
                },
            .random_unit = {},
        };
    }

    void run() { run_update_loop(runs.state, runs.run(), hooks()); }
};

// Of the 30 waits the first is the fixed 10 s; the other 29 lie within 600 s plus or minus 120 s.
TEST(NativeUpdateLoop, WaitsTenSecondsThenChecksBetweenJitteredPeriods) {
    LoopRecorder loop;
    loop.waits = 30;
    loop.run();
    // Stops the test if the count is wrong, because the lines below index into the list.
    ASSERT_EQ(loop.sleeps.size(), 30u);
    EXPECT_EQ(loop.sleeps.front(), 10s);
    EXPECT_EQ(loop.runs.events.front(), "sleep") << "nothing before the first wait";
    bool varies = false;
    for (std::size_t i = 1; i < loop.sleeps.size(); ++i) {
        EXPECT_GE(loop.sleeps[i], 480s);
        EXPECT_LE(loop.sleeps[i], 720s);
        // One period that differs from the first jittered one is enough. A constant 600 s would
        // pass both range checks but fail here.
        varies = varies || loop.sleeps[i] != loop.sleeps[1];
    }
    EXPECT_TRUE(varies);
    // Nine events are the first wait, a whole cycle of four, the next wait and the start of the
    // second cycle, enough to show that a sleep separates the checks.
    const Events first_cycles(loop.runs.events.begin(), loop.runs.events.begin() + 9);
    EXPECT_EQ(first_cycles, (Events{"sleep", "auto on", "status checking", "check", "status idle", "sleep", "auto on",
                                    "status checking", "check"}));
}

TEST(NativeUpdateLoop, WithAutoUpdateOffOnlyProbesAndNeverChangesTheStatus) {
    support::LogCapture log;
    LoopRecorder loop;
    loop.auto_update = {false};
    // A newer version that is not forced, so the probe sees an offer and still has to leave it
    // alone.
    loop.runs.scripts = {Script{.offered = "0.4.0"}};
    loop.run();
    // Four waits and three cycles, each with one settings read and one check. An install or a
    // status change would add events between them.
    EXPECT_EQ(loop.runs.events, (Events{"sleep", "auto off", "check", "sleep", "auto off", "check", "sleep", "auto off",
                                        "check", "sleep"}));
    EXPECT_EQ(loop.runs.state.snapshot(), UpdateStatus{});
}

TEST(NativeUpdateLoop, AForcedOfferIsInstalledInTheSameCycleAndKeepsEveryLaterCycleInstalling) {
    support::LogCapture log;
    LoopRecorder loop;
    loop.runs.running_version = "0.3.0";
    loop.auto_update = {false};
    loop.waits = 3;
    // An updater takes one script. The probe uses the first, the run that follows in the same
    // cycle the second, and the next cycle's run the third, so the forced version has to be
    // offered twice.
    loop.runs.scripts = {Script{.offered = "0.3.1"}, Script{.offered = "0.3.1"}, Script{.offered = "0.4.0"}};
    loop.run();
    // The settings are read twice in the first cycle, once before the probe and once after it. The
    // second cycle shows no "status checking", as 0.3.1 is already waiting, and it installs 0.4.0
    // although that version is not forced.
    EXPECT_EQ(loop.runs.events,
              (Events{"sleep", "auto off", "check",  // the probe finds the forced version
                      "auto off", "status checking", "check", "status downloading 0.3.1", "install 0.3.1",
                      "progress 150/1000", "notify 0.3.1", "status ready 0.3.1", "sleep",
                      // automatic updates are still off, but from now on every cycle installs
                      "auto off", "check", "status downloading 0.4.0", "install 0.4.0", "progress 150/1000",
                      "notify 0.4.0", "status ready 0.4.0", "sleep"}));
    EXPECT_NE(log.text().find("[updater][INFO] forced update to 0.3.1; overriding auto-update opt-out"),
              std::string::npos);
}

TEST(NativeUpdateLoop, SettingsAreReadAtEveryCycle) {
    LoopRecorder loop;
    // One value for each of the three cycles that four waits allow. A loop that remembered its
    // first answer would probe three times.
    loop.auto_update = {false, true, false};
    loop.waits = 4;
    loop.run();
    // The cycle with updates on shows its status, and the one after it is a bare probe again, so
    // switching off takes effect as promptly as switching on.
    EXPECT_EQ(loop.runs.events, (Events{"sleep", "auto off", "check", "sleep", "auto on", "status checking", "check",
                                        "status idle", "sleep", "auto off", "check", "sleep"}));
}

}  // namespace
}  // namespace update
