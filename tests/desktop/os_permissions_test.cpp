/*
 * Checks the permissions table, the request command and the open-settings command against a probe
 * that answers from fixed readings. A test sets the fake's readings and outcomes first, calls one
 * of the os_permissions functions, and then compares both the answer and what the fake recorded
 * being asked. The recording matters as much as the answer: several cases must fail before the
 * probe is consulted at all, which shows as a zero count or an empty list. Tests that loop over
 * cases build a new fake in each pass, so counts and lists start from empty.
 */
#include "desktop/os_permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;
using os_permissions::OsPermissionProbe;
using os_permissions::PermissionStatus;
using os_permissions::ProbeResults;
using os_permissions::RequestablePermission;

// Answers from fixed readings and records what the permissions code asked of it.
class FakeProbe final : public OsPermissionProbe {
  public:
    // Handed out by probe() as it stands; a reading the test leaves alone keeps the default of
    // ProbeResults.
    ProbeResults results;
    std::optional<ProbeResults> results_after_request;  // what the system reads once asked
    // Left default-constructed, a status counts as success, so a test that doesn't set it sees the
    // request go through. The same holds for open_outcome below.
    base::Status request_outcome;
    // The transparent comparator std::less<> lets settings_page look up a string_view without
    // first building a std::string.
    std::map<std::string, std::string, std::less<>> pages;
    base::Status open_outcome;

    // Counts whole readings, so a test can tell that a table came from a single reading or that a
    // failed request took none.
    int probes = 0;
    std::vector<RequestablePermission> requested;
    std::vector<std::string> pages_asked;
    std::vector<std::string> opened;

    ProbeResults probe() override {
        ++probes;
        return results;
    }
    base::Status request(RequestablePermission permission) override {
        requested.push_back(permission);
        // The readings change only when the request succeeds and a test has supplied new ones. A
        // table built from readings taken before the request would therefore still show the old
        // status.
        if (request_outcome && results_after_request) {
            results = *results_after_request;
        }
        return request_outcome;
    }
    std::optional<std::string> settings_page(std::string_view id) override {
        // Recorded before the lookup, so an id without a page also counts as asked.
        pages_asked.emplace_back(id);
        const auto found = pages.find(id);
        // The explicit optional gives both branches of the conditional one type; a plain string
        // and nullopt have none in common.
        return found != pages.end() ? std::optional<std::string>(found->second) : std::nullopt;
    }
    void open_uri(const std::string& uri, std::move_only_function<void(base::Status)> done) override {
        opened.push_back(uri);
        // The callback runs before open_uri returns, even when the outcome is a failure. That is
        // what lets open_settings below read its answer without running a loop.
        done(open_outcome);
    }
};

// The answer of os_permission_open_settings, which the fake gives at once.
base::Status open_settings(FakeProbe& probe, std::string_view id) {
    std::optional<base::Status> answer;
    os_permissions::os_permission_open_settings(probe, id, [&answer](base::Status opened) { answer = std::move(opened); });
    // If the callback never ran, the optional is still empty and the caller gets the failure "no
    // answer", which matches none of the expected messages.
    return answer.value_or(base::fail("no answer"));
}

// Finds a row by exact id with a linear search. The pointer leads into the caller's table and is
// valid only while that table lives and stays unchanged. An unknown id gives nullptr, so callers
// check for it before dereferencing unless the row is known to exist.
const ordered_json* row_of(const ordered_json& table, std::string_view id) {
    for (const ordered_json& row : table) {
        if (row.at("id") == id) {
            return &row;
        }
    }
    return nullptr;
}

TEST(OsPermissionsTable, WritesEveryRowWithItsTextsInOrder) {
    FakeProbe probe;
    // The four status readings all differ, so a row fed from the wrong one of them would show a
    // wrong status. The two booleans are both false and must come out as "denied".
    probe.results = ProbeResults{
        .accessibility_trusted = false,
        .screen_capture_preflighted = false,
        .microphone = PermissionStatus::not_determined,
        .speech_recognition = PermissionStatus::denied,
        .notifications = PermissionStatus::unknown,
        .full_disk_access = PermissionStatus::granted,
    };
    // Parsed as ordered_json to keep the keys in the order written here. The automation and
    // clipboard rows have no reading above: their "unknown" and "not_required" are fixed.
    const ordered_json expected = ordered_json::parse(R"json([
      {"id": "microphone", "label": "Microphone", "status": "not_determined",
       "neededFor": ["Voice input in the composer", "Realtime voice conversations"],
       "settingsUrl": "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
       "canRequest": true, "optional": false, "note": null},
      {"id": "speech_recognition", "label": "Speech Recognition", "status": "denied",
       "neededFor": ["Dictation with the system speech recognizer (when no voice model is set up)"],
       "settingsUrl": "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition",
       "canRequest": false, "optional": true, "note": null},
      {"id": "notifications", "label": "Notifications", "status": "unknown",
       "neededFor": ["Alerts when a run finishes, fails, or needs your approval"],
       "settingsUrl": "x-apple.systempreferences:com.apple.preference.notifications",
       "canRequest": false, "optional": false, "note": null},
      {"id": "accessibility", "label": "Accessibility", "status": "denied",
       "neededFor": ["Agent commands that click, type, or control other apps"],
       "settingsUrl": "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
       "canRequest": true, "optional": true, "note": null},
      {"id": "screen_recording", "label": "Screen Recording", "status": "denied",
       "neededFor": ["Agent commands that take screenshots of your screen or other apps"],
       "settingsUrl": "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
       "canRequest": true, "optional": true,
       "note": "After turning it on, quit and reopen Kestrova so macOS applies it."},
      {"id": "full_disk_access", "label": "Full Disk Access", "status": "granted",
       "neededFor": ["Agent and terminal access to protected data (Mail, Messages, Safari, some iCloud folders)"],
       "settingsUrl": "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
       "canRequest": false, "optional": true,
       "note": "macOS never prompts for this one; add Kestrova in System Settings."},
      {"id": "automation", "label": "Automation", "status": "unknown",
       "neededFor": ["Opening SSH hosts in Terminal", "Agent AppleScript that controls other apps"],
       "settingsUrl": "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation",
       "canRequest": false, "optional": true,
       "note": "macOS asks the first time Kestrova controls each app."},
      {"id": "clipboard", "label": "Clipboard", "status": "not_required",
       "neededFor": ["Copy and paste in chats, the terminal, and the browser"],
       "settingsUrl": null, "canRequest": false, "optional": true, "note": null}
    ])json");
    const ordered_json table = os_permissions::os_permissions_check(probe);
    // Key order counts: ordered values compare equal only with the same order.
    EXPECT_EQ(table, expected) << table.dump(2);
    // All eight rows come from one reading, so they describe the same moment.
    EXPECT_EQ(probe.probes, 1);
}

TEST(OsPermissionsTable, PromptedPermissionsCanBeRequestedOnlyUntilDecided) {
    const PermissionStatus statuses[] = {PermissionStatus::granted, PermissionStatus::denied,
                                         PermissionStatus::not_determined,
                                         PermissionStatus::unknown, PermissionStatus::not_required};
    // Every one of the five statuses is tried on these three rows, fifteen combinations in all.
    // All three readings get the same status in a pass, so the pass checks the rule and not which
    // reading feeds which row; the table test above covers that.
    const char* const prompted_rows[] = {"microphone", "speech_recognition", "notifications"};
    for (PermissionStatus status : statuses) {
        FakeProbe probe;
        probe.results.microphone = status;
        probe.results.speech_recognition = status;
        probe.results.notifications = status;
        const ordered_json table = os_permissions::os_permissions_check(probe);
        for (const char* id : prompted_rows) {
            SCOPED_TRACE(::testing::Message() << id << " " << os_permissions::to_string(status));
            const ordered_json* row = row_of(table, id);
            // The assertion has to end the test here, since the checks below dereference the row.
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->at("status"), os_permissions::to_string(status));
            // Only an undecided permission can still bring up the system's prompt. With
            // not_determined the row says true; with denied, granted, unknown or not_required it
            // says false.
            EXPECT_EQ(row->at("canRequest"), status == PermissionStatus::not_determined);
            EXPECT_TRUE(row->at("note").is_null());
        }
    }
}

// These two permissions are read as a plain yes or no, so there is no undecided state. Not held
// reads as "denied" and yet stays requestable, unlike the prompted rows, where "denied" ends the
// requests.
TEST(OsPermissionsTable, TrustAndCaptureAccessReadAsGrantedOrDenied) {
    struct Case {
        bool held;
        const char* status;
        bool can_request;
        bool screen_note;
    };
    // Held gives "granted", no request and no note. Not held gives "denied", a possible request
    // and, for screen recording alone, the note about reopening the app.
    const Case cases[] = {
        {true, "granted", false, false},
        {false, "denied", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        FakeProbe probe;
        probe.results.accessibility_trusted = c.held;
        probe.results.screen_capture_preflighted = c.held;
        const ordered_json table = os_permissions::os_permissions_check(probe);
        for (const char* id : {"accessibility", "screen_recording"}) {
            const ordered_json* row = row_of(table, id);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->at("status"), c.status) << id;
            EXPECT_EQ(row->at("canRequest"), c.can_request) << id;
        }
        // The row can be dereferenced directly because the loop above has already ended the test
        // if it was absent.
        EXPECT_EQ(row_of(table, "screen_recording")->at("note").is_string(), c.screen_note);
        EXPECT_TRUE(row_of(table, "accessibility")->at("note").is_null());
    }
}

// The probe has no say in the automation and clipboard rows. Full disk access does follow its
// reading but stays unrequestable even when that reading is not_determined, which would make a
// prompted row requestable.
TEST(OsPermissionsTable, FixedRowsIgnoreTheProbeAndFullDiskIsNeverRequestable) {
    const PermissionStatus statuses[] = {PermissionStatus::granted, PermissionStatus::denied,
                                         PermissionStatus::not_determined,
                                         PermissionStatus::unknown};
    for (PermissionStatus status : statuses) {
        SCOPED_TRACE(os_permissions::to_string(status));
        FakeProbe probe;
        // Positional, so the order of the fields matters: the two booleans for accessibility and
        // screen capture come first, then the four statuses, the last of them full disk access.
        probe.results = ProbeResults{true, true, status, status, status, status};
        const ordered_json table = os_permissions::os_permissions_check(probe);
        ASSERT_EQ(table.size(), 8u);
        EXPECT_EQ(row_of(table, "full_disk_access")->at("status"),
                  os_permissions::to_string(status));
        EXPECT_EQ(row_of(table, "full_disk_access")->at("canRequest"), false);
        EXPECT_EQ(row_of(table, "automation")->at("status"), "unknown");
        EXPECT_EQ(row_of(table, "automation")->at("canRequest"), false);
        EXPECT_EQ(row_of(table, "clipboard")->at("status"), "not_required");
        EXPECT_EQ(row_of(table, "clipboard")->at("canRequest"), false);
    }
}

TEST(OsPermissionRequest, AsksForTheNamedPermissionAndAnswersTheTableProbedAfterwards) {
    struct Case {
        const char* id;
        RequestablePermission permission;
    };
    const Case cases[] = {
        {"microphone", RequestablePermission::microphone},
        {"speech_recognition", RequestablePermission::speech_recognition},
        {"notifications", RequestablePermission::notifications},
        {"accessibility", RequestablePermission::accessibility},
        {"screen_recording", RequestablePermission::screen_recording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        FakeProbe probe;
        probe.results.microphone = PermissionStatus::not_determined;
        // Only the microphone gets a value here. Whatever permission a case asks for, the
        // microphone row then tells when the table was read: "not_determined" before the request,
        // "granted" after it.
        probe.results_after_request = ProbeResults{.microphone = PermissionStatus::granted};
        const base::Result<ordered_json> table = os_permissions::os_permission_request(probe, c.id);
        ASSERT_TRUE(table.has_value()) << table.error();
        // Exactly one request, for the permission that the id names; comparing the whole list also
        // catches a second or a different one.
        EXPECT_EQ(probe.requested, std::vector{c.permission});
        EXPECT_EQ(row_of(*table, "microphone")->at("status"), "granted");
        EXPECT_EQ(table->size(), 8u);
    }
}

// The probe's message comes back word for word, with no prefix, and no table is read after the
// failure.
TEST(OsPermissionRequest, AFailedRequestAnswersItsMessageWithoutProbing) {
    FakeProbe probe;
    probe.request_outcome =
        base::fail("notification permission can only be requested from the installed app");
    const base::Result<ordered_json> table =
        os_permissions::os_permission_request(probe, "notifications");
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error(),
              "notification permission can only be requested from the installed app");
    EXPECT_EQ(probe.probes, 0);
}

TEST(OsPermissionRequest, PermissionsWithoutAPromptPointToTheSettings) {
    // The first three ids are rows of the table that can't be requested, and "camera" is no row at
    // all. The last three show that ids match exactly: a capital letter, a trailing space and an
    // empty id are all refused.
    const char* const ids[] = {"full_disk_access", "automation",  "clipboard", "camera",
                               "Microphone",       "microphone ", ""};
    for (const char* id : ids) {
        FakeProbe probe;
        const base::Result<ordered_json> table = os_permissions::os_permission_request(probe, id);
        ASSERT_FALSE(table.has_value()) << id;
        // The id is put in front unchanged, so the empty one gives a message that begins with a
        // space.
        EXPECT_EQ(table.error(),
                  std::string(id) + " can't be requested; open System Settings instead");
        // The refusal comes before the probe is involved: no request is made and no reading taken.
        EXPECT_TRUE(probe.requested.empty()) << id;
        EXPECT_EQ(probe.probes, 0) << id;
    }
}

TEST(OsPermissionOpenSettings, OpensThisDesktopsPageOrNamesTheIdWithout) {
    struct Case {
        const char* id;
        bool desktop_has_page;
        bool asks_desktop;  // only rows with a settings page ask the desktop for its own
        std::optional<std::string> error;
    };
    // Automation appears twice to show both outcomes for one id, with a page on this desktop and
    // without. Clipboard and camera are given a page in the fake and still fail, because the
    // desktop is never asked for it.
    const Case cases[] = {
        {"microphone", true, true, std::nullopt},
        {"speech_recognition", true, true, std::nullopt},
        {"notifications", true, true, std::nullopt},
        {"accessibility", true, true, std::nullopt},
        {"screen_recording", true, true, std::nullopt},
        {"full_disk_access", true, true, std::nullopt},
        {"automation", true, true, std::nullopt},
        {"automation", false, true, "no settings page for automation"},
        {"clipboard", true, false, "no settings page for clipboard"},
        {"camera", true, false, "no settings page for camera"},
        {"", true, false, "no settings page for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.id << "\" page " << c.desktop_has_page);
        FakeProbe probe;
        const std::string page = std::string("settings://") + c.id;
        if (c.desktop_has_page) {
            probe.pages[c.id] = page;
        }
        const base::Status opened = open_settings(probe, c.id);
        if (c.error) {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error(), *c.error);
            // Without a page nothing may be opened, not even the address from the table.
            EXPECT_TRUE(probe.opened.empty());
        } else {
            ASSERT_TRUE(opened.has_value()) << opened.error();
            EXPECT_EQ(probe.opened, std::vector{page});
        }
        // One question at most, and none for an id whose row has no settings page or that has no
        // row.
        EXPECT_EQ(probe.pages_asked.size(), c.asks_desktop ? 1u : 0u);
    }
}

// Here the page is found and the opening itself fails. The system's reason is kept whole behind
// the prefix "couldn't open System Settings: ".
TEST(OsPermissionOpenSettings, APageThatCannotBeOpenedGivesTheSystemsReason) {
    FakeProbe probe;
    probe.pages["notifications"] = "systemsettings://kcm_notifications";
    probe.open_outcome = base::fail("Failed to execute child process (No such file or directory)");
    const base::Status opened = open_settings(probe, "notifications");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(),
              "couldn't open System Settings: Failed to execute child process (No such file or "
              "directory)");
}

}  // namespace
