/*
 * Checks how a named call becomes a typed function call and then an answer. Each row ties a name
 * and a run mode to an operation and to descriptions of its parameters; dispatching finds the row,
 * decodes the payload, runs the operation and turns what it returns into JSON, bytes or an error.
 * The fixture's tests share a state registry, a table of sample rows and an answer log, while the
 * later tests build their own. Main rows do this work before dispatch returns, so their answers
 * can be read at once, but task rows answer from a runtime and the tests have to wait for them.
 */
#include "shell/command_table.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/runtime.h"
#include "shell/state_registry.h"
#include "support/answer_log.h"
#include "support/small_runtime.h"

namespace shell::commands {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// State that rows look up by name. It is held through a shared pointer, so a test can keep the
// same object and see what an operation wrote. The defaults differ from the values the tests send,
// which makes an unwanted write visible.
struct Tray {
    bool healthy = true;
    std::uint32_t sessions = 0;
};

class CommandTableTest : public ::testing::Test {
protected:
    CommandTableTest() {
        // Only `terminals` is registered here. `trayMenu` is left out so that one test can see the
        // lookup fail, and tests that need it must add it themselves.
        states.manage("terminals", std::make_shared<Tray>());
        // The descriptions after the operation match its parameters by position, starting after
        // the scope, and their types must agree. The strings are the payload keys used in lookups
        // and error messages.
        table.add(row(
            "set_tray_status", RunMode::main,
            [this](const CallScope&, std::shared_ptr<Tray> tray, bool healthy, std::uint32_t sessions) {
                // Counted so that tests can prove an operation did not run, not merely that it
                // answered with an error.
                ++runs;
                tray->healthy = healthy;
                tray->sessions = sessions;
            },
            state<Tray>("trayMenu"), arg<bool>("hubHealthy"), arg<std::uint32_t>("runningSessions")));
        table.add(row(
            "terminal_open", RunMode::main,
            [this](const CallScope&, std::shared_ptr<Tray>, std::string id, std::optional<std::string> cwd,
                   std::uint16_t cols, std::uint16_t rows) {
                ++runs;
                // Every decoded value shows in the text, with `-` for an absent directory: id t1
                // at 80 by 24 gives `t1|-|80x24`.
                return id + "|" + cwd.value_or("-") + "|" + std::to_string(cols) + "x" + std::to_string(rows);
            },
            state<Tray>("terminals"), arg<std::string>("id"), optional_arg<std::string>("cwd"),
            arg<std::uint16_t>("cols"), arg<std::uint16_t>("rows")));
        table.add(row(
            "browser_set_bounds", RunMode::main,
            [](const CallScope&, std::string, double x, bool visible, std::optional<double> zoom) {
                // Ordered JSON keeps insertion order, so the answer can be compared as exact text.
                // Plain nlohmann JSON would sort the keys and put `visible` before `x`.
                nlohmann::ordered_json seen;
                seen["x"] = x;
                seen["visible"] = visible;
                seen["zoom"] = zoom ? nlohmann::ordered_json(*zoom) : nlohmann::ordered_json(nullptr);
                return seen;
            },
            arg<std::string>("id"), arg<double>("x"), arg<bool>("visible"), optional_arg<double>("zoom")));
        table.add(row(
            "updater_settings_set", RunMode::main,
            [](const CallScope&, std::optional<bool> auto_update, std::optional<bool> live_updates) {
                // Both settings are optional, and each is reported as null when absent, so a
                // missing value can be told apart from false.
                return nlohmann::ordered_json{{"autoUpdate", auto_update ? nlohmann::ordered_json(*auto_update) : nullptr},
                                              {"liveUpdates", live_updates ? nlohmann::ordered_json(*live_updates) : nullptr}};
            },
            optional_arg<bool>("autoUpdate"), optional_arg<bool>("liveUpdates")));
        table.add(row(
            "browser_site_data_clear", RunMode::main,
            [](const CallScope&, std::vector<std::string> sites) -> base::Status {
                // An empty list decodes without trouble, so this error comes from the operation
                // itself and reaches the answer without the `invalid args` prefix.
                if (sites.empty()) {
                    return base::fail("no sites given");
                }
                // A successful status carries no value and is answered as null.
                return {};
            },
            arg<std::vector<std::string>>("sites")));
        // The Bytes type is what selects a bytes answer; a plain string would be sent as JSON.
        table.add(row("browser_snapshot", RunMode::main,
                      [](const CallScope&, std::string id) { return base::Result<Bytes>(Bytes{"\x89PNG " + id}); },
                      arg<std::string>("id")));
        table.add(row("browser_eval", RunMode::main,
                      [](const CallScope&, std::string script) { return base::Result<std::string>(script); },
                      arg<std::string>("script")));
        table.add(row(
            "cloud_credential_get", RunMode::main,
            [](const CallScope&, bool stored) -> base::Result<std::optional<std::string>> {
                if (stored) {
                    return std::optional<std::string>("sk-1");
                }
                // This is success with nothing to give, so it is answered as null and not as an
                // error.
                return std::nullopt;
            },
            arg<bool>("stored")));
        // Returning NoAnswer leaves the call open on purpose, unlike the void operation below,
        // which is answered with null.
        table.add(row("relaunch_app", RunMode::main, [](const CallScope&) { return NoAnswer{}; }));
        table.add(row("quit_app", RunMode::main, [](const CallScope&) {}));
    }

    // Dispatches a call and answers whether it was recognised.
    bool call(std::string name, nlohmann::json payload) {
        CallScope scope;
        // State parameters are looked up in the registry the scope points to, so it has to be set
        // before dispatching.
        scope.states = &states;
        return table.dispatch(Call{std::move(name), std::move(payload), "main", "main", answers.responder()},
                              std::move(scope));
    }

    // The one answer to a main-thread call, as "json:…", "bytes:…" or "error:…".
    std::string answer_of(std::string name, nlohmann::json payload) {
        // The log keeps growing during a test, so the count taken before the call shows which
        // answer is new.
        const std::size_t before = answers.now().size();
        // An EXPECT is used because gtest's ASSERT macros can only be used in functions returning
        // void.
        EXPECT_TRUE(call(std::move(name), std::move(payload)));
        const auto all = answers.now();
        // Anything but exactly one new answer gives `unanswered`. Nothing waits here, so this
        // helper does not suit task rows, whose answers may come later.
        if (all.size() != before + 1) {
            return "unanswered";
        }
        const Answer& answer = all.back();
        const char* kind = answer.kind == Answer::Kind::json ? "json:" : answer.kind == Answer::Kind::bytes ? "bytes:" : "error:";
        return kind + answer.body;
    }

    StateRegistry states;
    CommandTable table;
    support::AnswerLog answers;
    int runs = 0;
};

TEST_F(CommandTableTest, NamesMatchExactlyAndUnknownNamesStayUnanswered) {
    // A different case, a trailing space or an unknown name is not recognised, and the false
    // result is the only sign of it, since no error answer is sent.
    EXPECT_FALSE(call("Quit_app", nlohmann::json::object()));
    EXPECT_FALSE(call("quit_app ", nlohmann::json::object()));
    EXPECT_FALSE(call("plugin:event|listen", nlohmann::json::object()));
    EXPECT_TRUE(answers.now().empty());
    EXPECT_EQ(answer_of("quit_app", nlohmann::json::object()), "json:null");
}

TEST_F(CommandTableTest, DecodesEachArgumentShapeByItsRules) {
    states.manage("trayMenu", std::make_shared<Tray>());
    struct Case {
        const char* name;
        const char* payload;
        const char* expected;
    };
    // Integers are checked against their range and do not wrap: 4294967295 fits u32 and 4294967296
    // is refused. A number written 2.0 is refused as an integer, yet an integer 1 is accepted for
    // a double and comes back as 1.0. Optional arguments may be missing or null, but a value of
    // the wrong type still fails. A null payload counts as having no keys.
    const Case cases[] = {
        {"set_tray_status", R"({"hubHealthy":false,"runningSessions":4294967295})", "json:null"},
        {"set_tray_status", R"({"hubHealthy":false,"runningSessions":-1})",
         "error:invalid args `runningSessions` for command `set_tray_status`: invalid value: integer `-1`, expected u32"},
        {"set_tray_status", R"({"hubHealthy":false,"runningSessions":4294967296})",
         "error:invalid args `runningSessions` for command `set_tray_status`: invalid value: integer `4294967296`, expected u32"},
        {"set_tray_status", R"({"hubHealthy":false,"runningSessions":2.0})",
         "error:invalid args `runningSessions` for command `set_tray_status`: invalid type: floating point `2.0`, expected u32"},
        {"set_tray_status", R"({"hubHealthy":"yes","runningSessions":2})",
         "error:invalid args `hubHealthy` for command `set_tray_status`: invalid type: string \"yes\", expected a boolean"},
        {"terminal_open", R"({"id":"t1","cols":80,"rows":24})", R"(json:"t1|-|80x24")"},
        {"terminal_open", R"({"id":"t1","cwd":null,"cols":80,"rows":24})", R"(json:"t1|-|80x24")"},
        {"terminal_open", R"({"id":"t1","cwd":"/tmp","cols":0,"rows":65535})", R"(json:"t1|/tmp|0x65535")"},
        // The first argument that fails decides, so a missing "cols" is reported before "rows".
        {"terminal_open", R"({"id":"t1"})",
         "error:invalid args `cols` for command `terminal_open`: command terminal_open missing required key cols"},
        {"terminal_open", R"({"id":"t1","cols":65536,"rows":"x"})",
         "error:invalid args `cols` for command `terminal_open`: invalid value: integer `65536`, expected u16"},
        {"terminal_open", R"({"id":"t1","cwd":5,"rows":1})",
         "error:invalid args `cwd` for command `terminal_open`: invalid type: integer `5`, expected a string"},
        {"browser_set_bounds", R"({"id":"b","x":1,"visible":true})", R"(json:{"x":1.0,"visible":true,"zoom":null})"},
        {"browser_set_bounds", R"({"id":"b","x":1.5,"visible":true,"zoom":null})",
         R"(json:{"x":1.5,"visible":true,"zoom":null})"},
        {"browser_set_bounds", R"({"id":"b","x":1.5,"visible":false,"zoom":2})", R"(json:{"x":1.5,"visible":false,"zoom":2.0})"},
        {"browser_set_bounds", R"({"id":"b","x":1.5})",
         "error:invalid args `visible` for command `browser_set_bounds`: command browser_set_bounds missing required key visible"},
        {"updater_settings_set", "{}", R"(json:{"autoUpdate":null,"liveUpdates":null})"},
        {"updater_settings_set", R"({"liveUpdates":false})", R"(json:{"autoUpdate":null,"liveUpdates":false})"},
        {"browser_site_data_clear", R"({"sites":["a.test","b.test"]})", "json:null"},
        {"browser_site_data_clear", R"({"sites":[]})", "error:no sites given"},
        {"browser_site_data_clear", R"({"sites":["a.test",1]})",
         "error:invalid args `sites` for command `browser_site_data_clear`: invalid type: integer `1`, expected a string"},
        {"browser_site_data_clear", R"({"sites":"a.test"})",
         "error:invalid args `sites` for command `browser_site_data_clear`: invalid type: string \"a.test\", expected a sequence"},
        {"browser_site_data_clear", "null",
         "error:invalid args `sites` for command `browser_site_data_clear`: command browser_site_data_clear missing required key sites"},
    };
    for (const Case& c : cases) {
        // Parsing the payload from text keeps the difference between 2 and 2.0, which some of the
        // cases depend on.
        EXPECT_EQ(answer_of(c.name, nlohmann::json::parse(c.payload)), c.expected) << c.name << " " << c.payload;
    }
}

TEST_F(CommandTableTest, AFailedArgumentLeavesTheOperationUnrun) {
    states.manage("trayMenu", std::make_shared<Tray>());
    // Points to the same object the row will receive, so its fields show whether the operation
    // touched it.
    auto tray = *states.get<Tray>("trayMenu", "test");
    // The first argument is valid and only the second fails. If the operation ran before all its
    // arguments were decoded, `healthy` would already be false.
    EXPECT_THAT(answer_of("set_tray_status", {{"hubHealthy", false}, {"runningSessions", -1}}), ::testing::StartsWith("error:"));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(tray->healthy);
    // The same call with a valid count goes through, which shows the earlier failure left nothing
    // behind.
    EXPECT_EQ(answer_of("set_tray_status", {{"hubHealthy", false}, {"runningSessions", 3}}), "json:null");
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(tray->healthy);
    EXPECT_EQ(tray->sessions, 3u);
}

TEST_F(CommandTableTest, AMissingRecordFailsWithTheShellsStateMessage) {
    // Both arguments are valid, so the missing record is the only thing that can fail, and it must
    // do so before the operation runs.
    EXPECT_EQ(answer_of("set_tray_status", {{"hubHealthy", true}, {"runningSessions", 1}}),
              "error:state `trayMenu` is not managed for command `set_tray_status`");
    EXPECT_EQ(runs, 0);
}

TEST_F(CommandTableTest, AnswersFollowWhatTheOperationReturns) {
    // The bytes go out as they are: 0x89 is not valid UTF-8 on its own and would not survive being
    // sent as JSON text.
    EXPECT_EQ(answer_of("browser_snapshot", {{"id", "v1"}}), "bytes:\x89PNG v1");
    // A message is passed on unchanged, and text that only looks like JSON stays a string.
    EXPECT_EQ(answer_of("browser_eval", {{"script", "{\"a\":1}"}}), R"(json:"{\"a\":1}")");
    // The name is recognised, so dispatch returns true, and still no answer is logged.
    EXPECT_EQ(answer_of("relaunch_app", nlohmann::json::object()), "unanswered");
    // Something optional answers itself, or null when there is nothing.
    EXPECT_EQ(answer_of("cloud_credential_get", {{"stored", true}}), R"(json:"sk-1")");
    EXPECT_EQ(answer_of("cloud_credential_get", {{"stored", false}}), "json:null");
}

TEST_F(CommandTableTest, TaskCommandsAnswerFromTheRuntimeInWhicheverOrderTheyFinish) {
    std::promise<void> release_first;
    // A shared future can be copied into the operation, and waiting on it keeps the `slow` task
    // open until the test lets it go.
    std::shared_future<void> first_may_finish = release_first.get_future().share();
    // Both kinds of task row are mixed here. The test relies on the runtime carrying on with other
    // work while one task is blocked.
    table.add(row(
        "browser_page_security", RunMode::task,
        [first_may_finish](const CallScope&, std::string id) {
            if (id == "slow") {
                first_may_finish.wait();
            }
            return id;
        },
        arg<std::string>("id")));
    table.add(row("os_permissions_check", RunMode::task_pool, [](const CallScope&, std::string id) { return id; },
                  arg<std::string>("id")));

    ASSERT_TRUE(call("browser_page_security", {{"id", "slow"}}));
    ASSERT_TRUE(call("os_permissions_check", {{"id", "fast"}}));
    ASSERT_TRUE(call("browser_page_security", {}));  // decoding fails inside the task
    // Only two answers can arrive at this point, because the third task is still waiting on the
    // promise.
    auto answered = answers.wait_for(2);
    ASSERT_EQ(answered.size(), 2u);
    release_first.set_value();
    answered = answers.wait_for(3);
    ASSERT_EQ(answered.size(), 3u);
    std::vector<std::string> bodies;
    for (const auto& answer : answered) {
        bodies.push_back(answer.body);
    }
    // The slow call was dispatched first and released last, so its answer has to be the final one.
    EXPECT_EQ(bodies.back(), "\"slow\"");
    // The other two ran independently of each other, so their order is not fixed and must not be
    // checked.
    EXPECT_THAT(std::vector<std::string>(bodies.begin(), bodies.end() - 1),
                ::testing::UnorderedElementsAre(
                    "\"fast\"",
                    "invalid args `id` for command `browser_page_security`: command browser_page_security missing "
                    "required key id"));
}

TEST_F(CommandTableTest, AMainRowMayAnswerLaterWithWhatItsWorkGives) {
    // The work a row starts keeps the responder until it completes; the row itself returns.
    std::vector<std::move_only_function<void()>> completions;
    // The row refers to this test's local list, so it must not be dispatched once the test body
    // has ended.
    table.add(row(
        "show_session_notification", RunMode::main,
        [&completions](const CallScope&, std::string title) {
            // AnswerLater hands the responder to the inner function instead of answering from the
            // return value. The title is copied because the completion runs after this operation
            // has returned.
            return AnswerLater{[&completions, title](Responder responder) mutable {
                completions.push_back([responder = std::move(responder), title]() mutable {
                    if (title == "refused") {
                        // A failed status becomes an error answer and a result becomes its JSON
                        // value, the same mapping that returned values get.
                        answer_with(responder, base::Status(base::fail("failed showing notification: no server")));
                    } else {
                        answer_with(responder, base::Result<std::string>(title));
                    }
                });
            }};
        },
        arg<std::string>("title")));
    // The row has returned but its completion is only queued, so no answer exists yet.
    EXPECT_EQ(answer_of("show_session_notification", {{"title", "t"}}), "unanswered");
    EXPECT_EQ(answer_of("show_session_notification", {{"title", "refused"}}), "unanswered");
    // A decoding failure is answered at once and never reaches the operation, which is why only
    // two completions are queued below.
    EXPECT_EQ(answer_of("show_session_notification", {}),
              "error:invalid args `title` for command `show_session_notification`: command show_session_notification "
              "missing required key title");
    ASSERT_EQ(completions.size(), 2u);
    // Run in reverse to show that each completion answers its own call. The log then holds the
    // decoding error, the refusal and finally `t`.
    completions[1]();
    completions[0]();
    const auto answered = answers.now();
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[1].kind, Answer::Kind::error);
    EXPECT_EQ(answered[1].body, "failed showing notification: no server");
    EXPECT_EQ(answered[2].kind, Answer::Kind::json);
    EXPECT_EQ(answered[2].body, "\"t\"");
}

TEST(CommandTableTasks, ACallWhoseTaskCannotStartFailsWithTheReason) {
    const auto runtime = support::small_runtime();
    ASSERT_NE(runtime, nullptr);
    // Shut down before any dispatch, so that neither kind of task can be started.
    runtime->shutdown();
    CommandTable table(*runtime);
    int runs = 0;
    table.add(row("capture_main_window", RunMode::task, [&runs](const CallScope&) { ++runs; }));
    table.add(row("os_permissions_check", RunMode::task_pool, [&runs](const CallScope&) { ++runs; }));

    support::AnswerLog answers;
    StateRegistry states;
    for (const char* name : {"capture_main_window", "os_permissions_check"}) {
        CallScope scope;
        scope.states = &states;
        // The result says only that the name was recognised. It is true even though the task could
        // not start, and the failure arrives through the responder.
        EXPECT_TRUE(table.dispatch(Call{name, nlohmann::json::object(), "main", "main", answers.responder()}, scope));
    }
    const auto answered = answers.now();  // known when dispatching returns
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[0].kind, Answer::Kind::error);
    EXPECT_EQ(answered[0].body, "could not start capture_main_window: the runtime has shut down");
    EXPECT_EQ(answered[1].body, "could not start os_permissions_check: the runtime has shut down");
    // A refused start must not fall back to running the operation on the calling thread.
    EXPECT_EQ(runs, 0);
}

TEST(CommandTableTasks, ACallDroppedUnrunAtShutdownIsFailedNotLeftOpen) {
    const auto runtime = support::small_runtime();
    ASSERT_NE(runtime, nullptr);
    CommandTable table(*runtime);
    // One promise tells the test that the task has started, and the other holds the task until the
    // test lets it finish.
    std::promise<void> entered;
    std::promise<void> release;
    table.add(row("capture_main_window", RunMode::task,
                  [&entered, gate = release.get_future().share()](const CallScope&) {
                      // A promise can be set only once, so this row can be dispatched only once in
                      // the test.
                      entered.set_value();
                      gate.wait();
                      return std::string("captured");
                  }));
    table.add(row("browser_page_security", RunMode::task, [](const CallScope&) { return std::string("never"); }));

    support::AnswerLog answers;
    StateRegistry states;
    CallScope scope;
    scope.states = &states;
    ASSERT_TRUE(table.dispatch(Call{"capture_main_window", {}, "main", "main", answers.responder()}, scope));
    entered.get_future().wait();  // the one worker is busy; the next call queues behind it
    ASSERT_TRUE(table.dispatch(Call{"browser_page_security", {}, "main", "main", answers.responder()}, scope));

    // Shutdown gets its own thread so that this one stays free to release the blocked task, even
    // if shutdown waits for running work.
    std::jthread stopper([&runtime] { runtime->shutdown(); });
    // The first answer belongs to the second call: it is still queued behind the blocked task and
    // is dropped by the shutdown.
    auto answered = answers.wait_for(1);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].kind, Answer::Kind::error);
    // The operation would have returned `never`, so this message shows that it did not run and
    // that its caller was still told.
    EXPECT_EQ(answered[0].body, "browser_page_security ended without an answer");
    // The task that had already started is allowed to finish, and its answer is still delivered
    // although shutdown has begun.
    release.set_value();
    stopper.join();
    answered = answers.wait_for(2);
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1].body, "\"captured\"");
}

TEST(CommandTableRows, ANameAddedTwiceIsRefused) {
    CommandTable table;
    table.add(row("quit_app", RunMode::main, [](const CallScope&) {}));
    // The duplicate throws instead of replacing the first row, and the size check below shows that
    // the table is unchanged.
    EXPECT_ANY_THROW(table.add(row("quit_app", RunMode::main, [](const CallScope&) {})));
    EXPECT_TRUE(table.contains("quit_app"));
    // A prefix of a registered name does not count as a match.
    EXPECT_FALSE(table.contains("quit"));
    EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace shell::commands
