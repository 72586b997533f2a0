/*
 * Covers two parts of recovery from a bad live build: a watchdog that rolls a build back when its
 * page does not report loading in time, and a hook that restarts the sidecar and reloads the page.
 * A fake runtime records rollbacks for the first, and counting lambdas stand in for the program's
 * parts in the second. The hook's reload is queued for the main thread, so the test runs the
 * queued work by hand to see it happen.
 */
#include "app/live_recovery.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;

// Gives a fixed answer about the page and records rollbacks. The mutex is needed because the
// watchdog may call rollback from its own thread while the test holds the same object.
class FakeLiveRuntime final : public LiveRuntimeControl {
public:
    explicit FakeLiveRuntime(bool ui_ready) : ui_ready_(ui_ready) {}

    std::optional<std::string> active_build() const override { return "b1"; }
    bool ui_ready() const override { return ui_ready_; }
    bool rollback(const std::string& build, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        rollbacks_.push_back(build + ": " + reason);
        return true;
    }
    void set_on_rollback(std::function<void()>) override {}

    std::vector<std::string> rollbacks() const {
        std::lock_guard lock(mutex_);
        return rollbacks_;
    }

private:
    bool ui_ready_;
    mutable std::mutex mutex_;
    std::vector<std::string> rollbacks_;
};

TEST(UiWatchdog, RollsTheBuildBackOnlyWhenThePageNeverReportedLoading) {
    for (const bool ui_ready : {false, true}) {
        auto runtime = std::make_shared<FakeLiveRuntime>(ui_ready);
        auto watchdog = start_ui_watchdog(runtime, "b1", 1ms);
        ASSERT_TRUE(watchdog.has_value()) << watchdog.error();
        // The join makes the outcome final; without it the empty list expected for a ready page
        // would prove nothing.
        watchdog->join();
        if (ui_ready) {
            EXPECT_TRUE(runtime->rollbacks().empty());
        } else {
            // The reason is fixed text: it says 60s although this run waited 1ms.
            EXPECT_EQ(runtime->rollbacks(), std::vector<std::string>{"b1: the UI did not load within 60s"});
        }
    }
}

TEST(RestartHook, StartsTheBundledSidecarAndReloadsThePageOnTheMainThread) {
    // A sidecar that fails to start must not stop the reload, so both rounds expect the same
    // counts.
    for (const bool start_fails : {false, true}) {
        int starts = 0;
        int reloads = 0;
        std::vector<std::function<void()>> posted;
        auto hook = make_restart_hook(RestartHookParts{
            .backend_state = std::make_shared<backend::DesktopBackendState>(),
            .start_sidecar = [&]() -> base::Status {
                ++starts;
                if (start_fails) {
                    return base::fail("no sidecar");
                }
                return {};
            },
            .clear_and_reload_main_window = [&] { ++reloads; },
            .post_to_main = [&](std::function<void()> work) { posted.push_back(std::move(work)); },
        });
        hook();
        EXPECT_EQ(starts, 1);
        // Nothing touches the page from the rolling-back thread; the main thread does it.
        EXPECT_EQ(reloads, 0);
        // An ASSERT, because front() on an empty vector is undefined.
        ASSERT_EQ(posted.size(), 1u);
        posted.front()();
        EXPECT_EQ(reloads, 1);
    }
}

}  // namespace
}  // namespace app
