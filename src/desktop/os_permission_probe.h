#pragma once
// What the permissions table asks of the operating system: one probe of every permission,
// the system prompt for the permissions a program may ask for, and the settings page of a
// permission. The system's own implementation is made by make_system_probe(); tests use fakes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/os_permissions_full_disk.h"
#include "desktop/os_permissions_status.h"

namespace os_permissions {

// One reading of every permission the table shows a live state for.
struct ProbeResults {
    bool accessibility_trusted = false;       // may control other programs
    bool screen_capture_preflighted = false;  // may capture the screen
    PermissionStatus microphone = PermissionStatus::unknown;
    PermissionStatus speech_recognition = PermissionStatus::unknown;
    PermissionStatus notifications = PermissionStatus::unknown;
    PermissionStatus full_disk_access = PermissionStatus::unknown;

    bool operator==(const ProbeResults&) const = default;
};

// The permissions a program may ask the system for.
enum class RequestablePermission {
    microphone,
    speech_recognition,
    notifications,
    accessibility,
    screen_recording
};

// Every call may come from several blocking-pool threads at once, and may block: a probe for
// a few seconds, a request until the user answers the prompt.
class OsPermissionProbe {
  public:
    virtual ~OsPermissionProbe() = default;

    // Reads every permission; whatever cannot be read is "unknown". Never fails.
    virtual ProbeResults probe() = 0;

    // Shows the system's prompt for the permission, when the system has one, and returns once
    // the prompt is answered or given up on. Fails with a sentence for the user.
    virtual base::Status request(RequestablePermission permission) = 0;

    // The address of this desktop's settings page for the permission with this id, when the
    // desktop has one and something here can open it.
    virtual std::optional<std::string> settings_page(std::string_view id) = 0;

    // Starts opening the address with the desktop's handler for it and returns at once, without
    // waiting for the desktop; `done` runs once, perhaps later on the main loop, with nothing or
    // the system's text for what went wrong. Main thread.
    virtual void open_uri(const std::string& uri, std::move_only_function<void(base::Status)> done) = 0;
};

// How the system's probe reads this machine.
struct SystemProbeOptions {
    // The full-disk probe's places; nothing reads that permission as "unknown".
    std::optional<FullDiskProbePaths> full_disk{};
    // The names of the running desktop, most specific first (XDG_CURRENT_DESKTOP).
    std::vector<std::string> desktops{};
    // The message bus on which the notification server is asked; the session bus when absent.
    std::optional<std::string> bus_address{};

    // The options for this process: places under HOME, the desktops of XDG_CURRENT_DESKTOP,
    // the session bus.
    static SystemProbeOptions from_environment();
};

std::unique_ptr<OsPermissionProbe> make_system_probe(SystemProbeOptions options);

}  // namespace os_permissions
