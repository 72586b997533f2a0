#pragma once
// The state of one operating-system permission, as the permissions panel shows it.

#include <string_view>

namespace os_permissions {

enum class PermissionStatus {
    granted,         // the program holds the permission
    denied,          // refused or restricted
    not_determined,  // the user has not been asked yet
    unknown,         // the state cannot be read
    not_required,    // no permission guards the facility
};

// The status as the page reads it: "granted", "denied", "not_determined", "unknown",
// "not_required".
constexpr std::string_view to_string(PermissionStatus status) {
    switch (status) {
        case PermissionStatus::granted:
            return "granted";
        case PermissionStatus::denied:
            return "denied";
        case PermissionStatus::not_determined:
            return "not_determined";
        case PermissionStatus::unknown:
            return "unknown";
        case PermissionStatus::not_required:
            return "not_required";
    }
    return "unknown";
}

}  // namespace os_permissions
