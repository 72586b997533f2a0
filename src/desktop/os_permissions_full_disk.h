#pragma once
// Whether the program may read data the system keeps behind its full-disk permission, told by
// trying to open two places that only such a program can read.

#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/os_permissions_status.h"

namespace os_permissions {

struct FullDiskProbePaths {
    std::filesystem::path protected_file;    // opened for reading
    std::filesystem::path protected_folder;  // listed when the file says nothing
};

// The two places under the home folder `home` (the HOME variable's value); nothing without one.
std::optional<FullDiskProbePaths> full_disk_probe_paths(std::optional<std::string_view> home);

// "granted" when the file opens, "denied" when the system refuses it for lack of permission;
// otherwise the folder decides the same way, and any other failure there is "unknown". The
// folder is not looked at once the file has answered. Only a regular file answers: anything
// else at its place (a named pipe, a folder) is passed over at once, never waited on. No paths
// at all read as "unknown".
PermissionStatus probe_full_disk(const std::optional<FullDiskProbePaths>& paths);

}  // namespace os_permissions
