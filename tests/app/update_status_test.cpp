// How a change of the native update status reaches the record and the tray, without a display:
// the tray's items are plain records until an icon shows them.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/tray_menu.h"
#include "app/update_status.h"
#include "shell/application.h"
#include "shell/state_registry.h"
#include "update/update_state.h"

namespace {

// Runs app::set_update_status through sequences of phases and compares two results: the record
// held by UpdateState, and the text and enabled flag of the tray's items. The fixture registers a
// built tray state under app::kTrayMenuKey, which is how the call reaches the tray while being
// given only the registry. Two further tests leave the tray out, or go through an Application's
// own registry. Each step starts from what the earlier ones left, so the order of phases inside a
// test matters.
update::UpdateStatus ready_status(std::string version) {
    update::UpdateStatus status;
    status.state = update::UpdatePhase::ready;
    status.version = std::move(version);
    return status;
}

class UpdateStatusChanges : public ::testing::Test {
protected:
    void SetUp() override {
        auto menu = app::build_tray_menu("Kestrova", "0.3.10");
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use tray_
        // without a null check.
        ASSERT_TRUE(menu) << menu.error();
        tray_ = menu->state;
        records_.manage(app::kTrayMenuKey, tray_);
    }

    void set(update::UpdatePhase state, std::optional<std::string> version = std::nullopt,
             std::optional<std::string> error = std::nullopt) {
        app::set_update_status(records_, updates_, state, std::move(version), std::move(error));
    }

    void expect_tray(const char* status_line, const char* restart_text, bool restart_enabled) const {
        EXPECT_EQ(tray_->status_item.text(), status_line);
        EXPECT_EQ(tray_->restart_item.text(), restart_text);
        EXPECT_EQ(tray_->restart_item.enabled(), restart_enabled);
    }

    shell::StateRegistry records_;
    update::UpdateState updates_;
    std::shared_ptr<app::TrayMenuState> tray_;
};

TEST_F(UpdateStatusChanges, EachChangeReplacesTheRecordAndIsMirroredIntoTheTray) {
    set(update::UpdatePhase::checking);
    expect_tray("Status: Checking for Updates", "Restart to Update", false);

    set(update::UpdatePhase::downloading, "0.4.0");
    // Progress goes to updates_ alone, and the status line expected next carries no figure from
    // it.
    updates_.add_progress(10, 40);
    expect_tray("Status: Downloading Update", "Restart to Update", false);

    set(update::UpdatePhase::ready, "0.4.0");
    // Comparing with a freshly built status also checks that the download left nothing behind in
    // the compared fields.
    EXPECT_EQ(updates_.snapshot(), ready_status("0.4.0"));
    expect_tray("Status: Update Available", "Restart to Update (0.4.0)", true);

    // A newer offer replaces the waiting one.
    set(update::UpdatePhase::downloading, "0.5.0");
    expect_tray("Status: Downloading Update", "Restart to Update", false);

    set(update::UpdatePhase::error, "0.5.0", "signature did not verify");
    EXPECT_EQ(updates_.snapshot().error, "signature did not verify");
    expect_tray("Status: Update Check Failed", "Restart to Update", false);

    // The line is read only after the next phase change. With the phase idle it reports the hub's
    // health instead of an update.
    tray_->hub_healthy.store(false);
    set(update::UpdatePhase::idle);
    expect_tray("Status: Hub Disconnected", "Restart to Update", false);
}

TEST_F(UpdateStatusChanges, FailedCheckAfterAnInstalledUpdateKeepsTheRestartOffered) {
    set(update::UpdatePhase::ready, "0.4.0");
    set(update::UpdatePhase::error, std::nullopt, "feed unreachable");
    set(update::UpdatePhase::error, "0.5.0", "download failed");

    // Both errors are dropped while 0.4.0 is ready, even the one that names 0.5.0. In the test
    // above, the error did show because downloading 0.5.0 had already replaced the ready record.
    EXPECT_EQ(updates_.snapshot(), ready_status("0.4.0"));
    EXPECT_EQ(updates_.ready_version(), "0.4.0");
    expect_tray("Status: Update Available", "Restart to Update (0.4.0)", true);
}

TEST(UpdateStatusWithoutTray, RecordChangesWhenNoTrayIsRegistered) {
    // Nothing is managed under the tray's key, so the lookup comes back empty and the record must
    // change all the same.
    shell::StateRegistry records;
    update::UpdateState updates;
    app::set_update_status(records, updates, update::UpdatePhase::downloading, "0.4.0", std::nullopt);
    EXPECT_EQ(updates.snapshot().state, update::UpdatePhase::downloading);
}

TEST(UpdateStatusThroughApplication, MirrorsIntoTheTrayTheApplicationRegistered) {
    auto application = shell::Application::create({.identifier = "com.kestrova.tests.updatestatus", .arguments = {"kestrova"}});
    ASSERT_TRUE(application) << application.error();
    auto menu = app::build_tray_menu("Kestrova", "0.3.10");
    ASSERT_TRUE(menu) << menu.error();
    (*application)->state().manage(app::kTrayMenuKey, menu->state);

    update::UpdateState updates;
    // This overload takes the application instead of a registry. The application is never run, so
    // the tray must be up to date when the call returns.
    app::set_update_status(**application, updates, update::UpdatePhase::ready, "0.4.0", std::nullopt);
    EXPECT_EQ(menu->state->restart_item.text(), "Restart to Update (0.4.0)");
    EXPECT_TRUE(menu->state->restart_item.enabled());
}

}  // namespace
