/*
 * Turns one reading of the system into the table of permissions the page shows, and handles asking
 * for a permission or opening its settings page. A check runs the probe, passes the reading
 * through rows() and converts the table to JSON; a successful request ends in the same check, so
 * its answer is fresh. Opening settings takes no reading and consults the table only to see
 * whether the row has a page. Rows, requestable permissions and the probe's pages are matched by
 * id string, so changing an id means changing it everywhere.
 */
#include "desktop/os_permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace os_permissions {

namespace {

// Added in rows() only while screen capture is not granted, so make_row gets no note for that row.
constexpr std::string_view kScreenRecordingNote =
    "After turning it on, quit and reopen Kestrova so macOS applies it.";

// Fills in the fixed part of a row. Status stays unknown and can_request false until rows() sets
// them, so a row that is left alone cannot be asked for.
OsPermission make_row(std::string_view id, std::string_view label,
                      std::initializer_list<std::string_view> needed_for,
                      std::optional<std::string_view> settings_url, bool optional,
                      std::optional<std::string_view> note) {
    OsPermission row;
    row.id = id;
    row.label = label;
    for (std::string_view feature : needed_for) {
        row.needed_for.emplace_back(feature);
    }
    if (settings_url) {
        row.settings_url = std::string(*settings_url);
    }
    row.optional = optional;
    if (note) {
        row.note = std::string(*note);
    }
    return row;
}

// A permission the user is asked for once: it can be requested until it has been decided.
void set_prompted(OsPermission& row, PermissionStatus status) {
    row.status = status;
    // Denied and unknown both give false here: only an undecided permission still offers the
    // request.
    row.can_request = status == PermissionStatus::not_determined;
}

// A permission the system only reports as held or not: it can be asked for while not held.
void set_trusted(OsPermission& row, bool held) {
    // A bool cannot tell "never asked" from "refused", so not held reads as denied yet stays
    // requestable, unlike a denied row from set_prompted.
    row.status = held ? PermissionStatus::granted : PermissionStatus::denied;
    row.can_request = !held;
}

// The ids a request can be made for, with the permission each names.
constexpr std::array<std::pair<std::string_view, RequestablePermission>, 5> kRequestable = {{
    {"microphone", RequestablePermission::microphone},
    {"notifications", RequestablePermission::notifications},
    {"accessibility", RequestablePermission::accessibility},
    {"screen_recording", RequestablePermission::screen_recording},
    {"speech_recognition", RequestablePermission::speech_recognition},
}};

}  // namespace

nlohmann::ordered_json to_json(const OsPermission& permission) {
    // ordered_json keeps insertion order, so the order of the assignments below is the order of
    // the keys in the output.
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["id"] = permission.id;
    row["label"] = permission.label;
    row["status"] = to_string(permission.status);
    row["neededFor"] = permission.needed_for;
    row["settingsUrl"] =
        permission.settings_url ? nlohmann::ordered_json(*permission.settings_url) : nullptr;
    row["canRequest"] = permission.can_request;
    row["optional"] = permission.optional;
    row["note"] = permission.note ? nlohmann::ordered_json(*permission.note) : nullptr;
    return row;
}

nlohmann::ordered_json to_json(const std::vector<OsPermission>& permissions) {
    // Starting from an explicit array makes an empty list come out as [] rather than null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const OsPermission& permission : permissions) {
        list.push_back(to_json(permission));
    }
    return list;
}

std::vector<OsPermission> rows(const ProbeResults& results) {
    std::vector<OsPermission> table;
    // Room for all eight rows up front keeps the references returned by emplace_back valid while
    // later rows are added; raise the number when adding a row.
    table.reserve(8);

    OsPermission& microphone = table.emplace_back(make_row(
        "microphone", "Microphone", {"Voice input in the composer", "Realtime voice conversations"},
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", false,
        std::nullopt));
    set_prompted(microphone, results.microphone);

    OsPermission& speech = table.emplace_back(make_row(
        "speech_recognition", "Speech Recognition",
        {"Dictation with the system speech recognizer (when no voice model is set up)"},
        "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition", true,
        std::nullopt));
    set_prompted(speech, results.speech_recognition);

    OsPermission& notifications = table.emplace_back(make_row(
        "notifications", "Notifications",
        {"Alerts when a run finishes, fails, or needs your approval"},
        "x-apple.systempreferences:com.apple.preference.notifications", false, std::nullopt));
    set_prompted(notifications, results.notifications);

    OsPermission& accessibility = table.emplace_back(
        make_row("accessibility", "Accessibility",
                 {"Agent commands that click, type, or control other apps"},
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                 true, std::nullopt));
    set_trusted(accessibility, results.accessibility_trusted);

    OsPermission& screen = table.emplace_back(
        make_row("screen_recording", "Screen Recording",
                 {"Agent commands that take screenshots of your screen or other apps"},
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
                 true, std::nullopt));
    set_trusted(screen, results.screen_capture_preflighted);
    // Capture access is only picked up by a fresh process.
    if (screen.status != PermissionStatus::granted) {
        screen.note = std::string(kScreenRecordingNote);
    }

    OsPermission& full_disk = table.emplace_back(
        make_row("full_disk_access", "Full Disk Access",
                 {"Agent and terminal access to protected data (Mail, Messages, Safari, some "
                  "iCloud folders)"},
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles", true,
                 "macOS never prompts for this one; add Kestrova in System Settings."));
    // Set directly, not through set_prompted, so can_request stays false whatever the reading; the
    // id is missing from kRequestable to match.
    full_disk.status = results.full_disk_access;

    OsPermission& automation = table.emplace_back(
        make_row("automation", "Automation",
                 {"Opening SSH hosts in Terminal", "Agent AppleScript that controls other apps"},
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation", true,
                 "macOS asks the first time Kestrova controls each app."));
    // Granted per controlled program, so there is no one state to read.
    automation.status = PermissionStatus::unknown;

    OsPermission& clipboard = table.emplace_back(make_row(
        "clipboard", "Clipboard", {"Copy and paste in chats, the terminal, and the browser"},
        std::nullopt, true, std::nullopt));
    // With no settings address either, this row offers neither a request nor a page.
    clipboard.status = PermissionStatus::not_required;

    return table;
}

// Blocks for as long as the probe does, which may be seconds, so keep it off the main loop.
std::vector<OsPermission> current(OsPermissionProbe& probe) { return rows(probe.probe()); }

nlohmann::ordered_json os_permissions_check(OsPermissionProbe& probe) {
    return to_json(current(probe));
}

base::Result<nlohmann::ordered_json> os_permission_request(OsPermissionProbe& probe,
                                                           std::string_view id) {
    // An id outside the list, such as "full_disk_access", fails below before the probe is touched.
    const auto* entry =
        std::ranges::find_if(kRequestable, [id](const auto& item) { return item.first == id; });
    if (entry == kRequestable.end()) {
        return base::fail(fmt::format("{} can't be requested; open System Settings instead", id));
    }
    if (base::Status asked = probe.request(entry->second); !asked) {
        return base::fail(std::move(asked.error()));
    }
    // Success above means only that the request ran, not that the user agreed; the second look at
    // the system shows which.
    return os_permissions_check(probe);
}

void os_permission_open_settings(OsPermissionProbe& probe, std::string_view id,
                                 std::move_only_function<void(base::Status)> answer) {
    // Addresses do not depend on the reading, so a default one is enough and the main thread is
    // spared a blocking probe.
    const std::vector<OsPermission> table = rows(ProbeResults{});
    const bool row_has_page = std::ranges::any_of(table, [id](const OsPermission& row) {
        return row.id == id && row.settings_url.has_value();
    });
    // The row's own address is only a yes or no here; the one opened comes from the probe, which
    // knows this desktop. "clipboard" has no address, so the probe is not asked.
    const std::optional<std::string> page = row_has_page ? probe.settings_page(id) : std::nullopt;
    if (!page) {
        // Runs before this function returns, so the caller must be ready for the answer during the
        // call itself.
        answer(base::fail(fmt::format("no settings page for {}", id)));
        return;
    }
    // The handler may run after this function has returned, so it owns `answer` and captures
    // neither `id` nor the table.
    probe.open_uri(*page, [answer = std::move(answer)](base::Status opened) mutable {
        answer(opened ? std::move(opened)
                      : base::fail(fmt::format("couldn't open System Settings: {}", opened.error())));
    });
}

}  // namespace os_permissions
