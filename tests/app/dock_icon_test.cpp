// Picking the application icon: only the four names pass, the picture must be among the
// resources, and the switch is handed to the main thread; every failure names its cause.

#include "app/dock_icon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Resources in a private folder with all four pictures, a resolver that records what it was
// asked for, and an applier that records the paths it was handed.
class SetAppIcon : public ::testing::Test {
  protected:
    // Both callbacks capture `this` and read the failure fields when they are called, so a test
    // can set a failure after the fixture is built.
    SetAppIcon() {
        // The pictures are created from the same list that the tests loop over, so a name added
        // there gets its file here as well.
        for (std::string_view name : app::kAppIconNames) {
            resources_.write(fs::path("icons/dock") / (std::string(name) + ".png"), "picture");
        }
        environment_.resolve_resource =
            [this](std::string_view relative) -> base::Result<fs::path> {
            // Recorded before the failure check, so an entry shows that the resolver was asked,
            // whatever it then answered.
            resolved_.emplace_back(relative);
            if (resolver_failure_) {
                return base::fail(*resolver_failure_);
            }
            return resources_.path() / relative;
        };
        environment_.apply_icon = [this](fs::path path) -> base::Status {
            if (posting_failure_) {
                return base::fail(*posting_failure_);
            }
            // Reached only when posting succeeds, so a failed switch leaves no entry, unlike in
            // the resolver above.
            applied_.push_back(std::move(path));
            return {};
        };
    }

    support::TempDir resources_;
    app::IconEnvironment environment_;
    std::optional<std::string> resolver_failure_;
    std::optional<std::string> posting_failure_;
    std::vector<std::string> resolved_;
    std::vector<fs::path> applied_;
};

TEST_F(SetAppIcon, EachKnownNameSchedulesItsPicture) {
    for (std::string_view name : app::kAppIconNames) {
        SCOPED_TRACE(name);
        // Cleared for each name, so the comparison below proves exactly one hand-over per call.
        // `resolved_` keeps growing, which is why only its last entry is checked.
        applied_.clear();
        const base::Result<bool> answer = app::set_app_icon(name, environment_);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_TRUE(*answer);
        EXPECT_EQ(resolved_.back(), "icons/dock/" + std::string(name) + ".png");
        EXPECT_EQ(applied_, std::vector<fs::path>{resources_.path() / "icons/dock" /
                                                  (std::string(name) + ".png")});
    }
}

// Names must match exactly: a capital, a leading space, an extension or a line end is enough to be
// refused. The name becomes part of a path, so "../classic" has to be turned away before the
// resolver sees it. The error repeats the name unchanged.
TEST_F(SetAppIcon, OtherNamesAreRejectedBeforeAnythingIsLookedUp) {
    for (std::string_view name :
         {"Chip", "", "CLASSIC", " classic", "classic.png", "../classic", "hologram\n"}) {
        SCOPED_TRACE(name);
        const base::Result<bool> answer = app::set_app_icon(name, environment_);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "unknown app icon: " + std::string(name));
    }
    // Checked once after the loop, as a single lookup for any of the names would leave an entry.
    EXPECT_TRUE(resolved_.empty());
    EXPECT_TRUE(applied_.empty());
}

TEST_F(SetAppIcon, AMissingPictureIsReportedWithItsFullPath) {
    // The fixture's resolver only joins paths and does not look at the disk, so the missing file
    // has to be noticed between resolving and applying.
    fs::remove(resources_ / "icons/dock/midnight.png");
    const base::Result<bool> answer = app::set_app_icon("midnight", environment_);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "dock icon resource missing: " +
                                  (resources_.path() / "icons/dock/midnight.png").string());
    EXPECT_TRUE(applied_.empty());
}

TEST_F(SetAppIcon, TheSameNameTwiceSucceedsBothTimes) {
    EXPECT_EQ(app::set_app_icon("classic", environment_), base::Result<bool>(true));
    EXPECT_EQ(app::set_app_icon("classic", environment_), base::Result<bool>(true));
    // Both calls hand over the picture: asking for the icon already chosen is not cut short.
    EXPECT_EQ(applied_.size(), 2U);
}

// The prefix tells which step failed and the resolver's own text follows it unchanged. With no
// path to use, the applier must not be called.
TEST_F(SetAppIcon, AResolverFailureIsPassedOnWithItsText) {
    resolver_failure_ = "could not find the program's own executable: gone";
    const base::Result<bool> answer = app::set_app_icon("chip", environment_);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(
        answer.error(),
        "failed resolving dock icon resource: could not find the program's own executable: gone");
    EXPECT_TRUE(applied_.empty());
}

// The picture is found here, so the error can come only from handing the switch over, and its
// prefix differs from that of a resolver failure.
TEST_F(SetAppIcon, APostingFailureIsPassedOnWithItsText) {
    posting_failure_ = "the main loop has ended";
    const base::Result<bool> answer = app::set_app_icon("hologram", environment_);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "failed switching dock icon: the main loop has ended");
}

}  // namespace
