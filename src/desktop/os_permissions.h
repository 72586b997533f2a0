#pragma once
// The permissions panel: for each privacy permission the program can use, what it is needed
// for, whether it is held, and whether it can be asked for or its settings page opened. Built
// from one live probe of the system per call; nothing is stored between calls.

#include <nlohmann/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/os_permission_probe.h"
#include "desktop/os_permissions_status.h"

namespace os_permissions {

// One row of the panel.
struct OsPermission {
    std::string id;
    std::string label;
    PermissionStatus status = PermissionStatus::unknown;
    std::vector<std::string> needed_for;
    std::optional<std::string> settings_url;
    bool can_request = false;
    bool optional = false;
    std::optional<std::string> note;
};

// The row as the page reads it: "id", "label", "status", "neededFor", "settingsUrl",
// "canRequest", "optional", "note" in this order, a missing address or note as null.
nlohmann::ordered_json to_json(const OsPermission& permission);
nlohmann::ordered_json to_json(const std::vector<OsPermission>& permissions);

// The eight rows, always in the same order, for one reading of the system.
std::vector<OsPermission> rows(const ProbeResults& results);

// Probes the system once and builds the rows.
std::vector<OsPermission> current(OsPermissionProbe& probe);

// The table, probed now.
nlohmann::ordered_json os_permissions_check(OsPermissionProbe& probe);

// Asks the system for the permission with this id, then answers the table probed afresh.
// Only microphone, speech recognition, notifications, accessibility and screen recording can
// be asked for; any other id fails with "{id} can't be requested; open System Settings instead".
base::Result<nlohmann::ordered_json> os_permission_request(OsPermissionProbe& probe,
                                                           std::string_view id);

// Opens the settings page of the permission with this id; `answer` runs once with the outcome,
// when the desktop has started opening it. Fails with "no settings page for {id}" when the row
// has none or this desktop has none for it (at once), and with "couldn't open System Settings:
// {error}" when the page cannot be opened. Main thread.
void os_permission_open_settings(OsPermissionProbe& probe, std::string_view id,
                                 std::move_only_function<void(base::Status)> answer);

}  // namespace os_permissions
