// The page's live commands as the command table runs them: none holds up the main thread
// while the state file is being changed, and a check the page asks for again and again during
// a download neither uses up the blocking pool nor keeps the install from running.

#include "live/live_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "live/live_state.h"
#include "live/manifest.h"
#include "release/sha256.h"
#include "support/answer_log.h"
#include "support/eventually.h"
#include "support/loopback_http.h"
#include "support/minisign_signer.h"
#include "support/small_runtime.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace live_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Answer;
using shell::commands::CallScope;
using shell::commands::CommandTable;
using live_update::LiveState;

class LiveRows : public ::testing::Test {
protected:
    LiveRows() {
        // Two threads in the blocking pool: one for a running check, one for everything else.
        pool_ = support::small_runtime(2);
    }

    ~LiveRows() override {
        // A pool that deadlocked cannot be shut down; leave its threads to the process rather
        // than hang the test program after the failure was reported.
        if (HasFailure()) {
            (void)pool_.release();
        }
    }

    void build_table(std::shared_ptr<live_runtime::LiveRuntime> live) {
        live_ = std::move(live);
        table_ = std::make_unique<CommandTable>(*pool_);
        table_->add(live_command_rows({.runtime = live_,
                                       .live_updates_enabled = [] { return false; },
                                       .native_update_in_flight = [] { return false; }}));
    }

    live_runtime::LiveRuntimeOptions options(std::optional<std::string> active,
                                             live_runtime::CheckFunction check = {}) {
        std::optional<live_update::ActiveLive> active_live;
        if (active) {
            active_live = live_update::ActiveLive{.build = *active, .dir = root_ / *active, .payload = {}};
        }
        return live_runtime::LiveRuntimeOptions{
            .root = root_,
            .native = support::sample_live_app(),
            .pubkey = key_.public_key_base64(),
            .active = std::move(active_live),
            .ui_slot = nullptr,
            .supported = true,
            .status = live_runtime::initial_status(support::sample_live_app(),
                                                   {.supported = true, .active_build = active}),
            .base_url = server_.base_url(),
            .prune = [](const fs::path&, std::string_view) {},
            .check = std::move(check),
            .runtime = pool_.get(),
        };
    }

    // Dispatches as the main thread does; true when the table knew the command.
    bool dispatch(const std::string& name, nlohmann::json payload) {
        return table_->dispatch({name, std::move(payload), "main", "main", answers_.responder()}, CallScope{});
    }

    static nlohmann::json body_of(const Answer& answer) {
        EXPECT_EQ(answer.kind, Answer::Kind::json) << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }

    support::TempDir dir_;
    fs::path root_ = dir_ / "live";
    support::ScriptedHttpServer server_;
    support::MinisignKeyPair key_ = support::MinisignKeyPair::from_seed(7);
    std::unique_ptr<base::Runtime> pool_;
    std::shared_ptr<live_runtime::LiveRuntime> live_;
    std::unique_ptr<CommandTable> table_;
    support::AnswerLog answers_;
};

TEST_F(LiveRows, TheMainThreadNeverWaitsForTheStateFile) {
    ASSERT_NE(pool_, nullptr);
    LiveState state;
    state.current = "b1";
    state.trying = "b1";
    ASSERT_TRUE(state.save(root_));
    build_table(std::make_shared<live_runtime::LiveRuntime>(options("b1")));
    live_->sidecar_ready("b1");  // the interface's report is the one that confirms the build

    // Whoever changes the state file meanwhile (an install recording its build, say) holds
    // its lock for as long as the disk takes.
    std::promise<void> holding;
    std::promise<void> release;
    std::jthread writer([&holding, done = release.get_future()] {
        const std::lock_guard busy(live_update::live_state_lock());
        holding.set_value();
        done.wait();
    });
    holding.get_future().wait();

    auto ui_ready = std::async(std::launch::async, [&] { return dispatch("live_update_ui_ready", {}); });
    auto status = std::async(std::launch::async, [&] { return dispatch("live_update_status", {}); });
    const bool returned = ui_ready.wait_for(support::kGenerousWait) == std::future_status::ready &&
                          status.wait_for(support::kGenerousWait) == std::future_status::ready;
    const auto while_held = answers_.wait_for(1);
    release.set_value();
    ASSERT_TRUE(returned) << "the main thread waited for the state file's lock";
    EXPECT_TRUE(ui_ready.get());
    EXPECT_TRUE(status.get());
    ASSERT_EQ(while_held.size(), 1u) << "the status reads the file without its lock";
    EXPECT_EQ(body_of(while_held[0])["activeBuild"], "b1");
    EXPECT_EQ(body_of(while_held[0])["coreReady"], true);

    const auto answered = answers_.wait_for(2);
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1].body, "null");
    EXPECT_TRUE(LiveState::load(root_).is_confirmed("b1"));
    EXPECT_FALSE(LiveState::load(root_).trying.has_value());
}

TEST_F(LiveRows, RepeatedChecksDuringADownloadLeaveThePoolFreeAndAllAnswer) {
    ASSERT_NE(pool_, nullptr);
    // A newer signed build on the release service.
    const std::map<std::string, std::string> contents = {{"bin/sidecar", "#!/bin/sh\n"}, {"ui/index.html", "<live>"}};
    support::TarBuilder members;
    members.directory("./").directory("./bin/").directory("./ui/");
    for (const auto& [path, bytes] : contents) {
        members.file("./" + path, bytes);
    }
    const std::string package = members.tar_gz();
    auto payload = support::sample_live_payload("b2", 7);
    support::set_file_digests(payload, contents);
    payload.sha256 = release::sha256_hex(package);
    payload.size = package.size();
    const auto manifest = support::sign_live_manifest(key_, payload);
    nlohmann::ordered_json answer;
    answer["manifest"] = {{"payload", manifest.payload}, {"signature", manifest.signature}};
    server_.respond("/v1/releases/live", {.status = 200, .reason = "OK", .headers = {}, .body = answer.dump()});
    server_.respond("/download/live/linux-x86_64/b2", {.status = 200, .reason = "OK", .headers = {}, .body = package});

    // The first check stalls, as on a slow download, until the test lets it go on.
    std::promise<void> stalled;
    std::promise<void> resume;
    std::shared_future<void> may_resume = resume.get_future().share();
    std::atomic<int> checks{0};
    build_table(std::make_shared<live_runtime::LiveRuntime>(options(
        std::nullopt, [&](const live_update::CheckEnvironment& environment, const std::string& key, bool apply) {
            if (checks.fetch_add(1) == 0) {
                stalled.set_value();
                may_resume.wait();
            }
            return live_update::check_for_update(environment, key, apply);
        })));

    constexpr std::size_t kCalls = 6;
    for (std::size_t i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(dispatch("live_update_check_now", {{"install", true}}));
    }
    ASSERT_EQ(stalled.get_future().wait_for(support::kGenerousWait), std::future_status::ready);

    // Other work still gets a thread while the check stalls, and may keep it: the checks that
    // follow, installs included, run on the one thread the running check has.
    std::promise<void> other_ran;
    auto other = pool_->spawn_blocking([&] {
        other_ran.set_value();
        return answers_.wait_for(kCalls).size();
    });
    EXPECT_EQ(other_ran.get_future().wait_for(support::kGenerousWait), std::future_status::ready)
        << "the waiting calls used up the pool";
    EXPECT_TRUE(answers_.now().empty());

    resume.set_value();
    const auto answered = answers_.wait_for(kCalls);
    ASSERT_EQ(answered.size(), kCalls);
    EXPECT_EQ(other.wait_for(support::kGenerousWait), kCalls);
    // The first call staged the build; each later one ran a check of its own and found it
    // already installed.
    EXPECT_EQ(body_of(answered[0])["state"], "ready");
    EXPECT_EQ(body_of(answered[0])["pendingBuild"], "b2");
    for (std::size_t i = 1; i < kCalls; ++i) {
        EXPECT_EQ(body_of(answered[i])["state"], "idle") << i;
    }
    EXPECT_EQ(checks.load(), static_cast<int>(kCalls));
    EXPECT_EQ(LiveState::load(root_).pending, "b2");
    EXPECT_TRUE(fs::exists(root_ / "b2" / "manifest.json"));
}

}  // namespace
}  // namespace live_runtime
