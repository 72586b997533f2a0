#include "desktop/os_permissions_full_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace os_permissions {

namespace {

// The system refused the access itself, as opposed to the place being absent or unusable.
bool refused_for_permission(int error) { return error == EPERM || error == EACCES; }

// 0 when the file opens for reading, else the system's error number.
int open_error(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

// 0 when the folder can be listed, else the system's error number.
int list_error(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return errno;
    }
    ::closedir(listing);
    return 0;
}

}  // namespace

std::optional<FullDiskProbePaths> full_disk_probe_paths(std::optional<std::string_view> home) {
    if (!home) {
        return std::nullopt;
    }
    const std::filesystem::path base(*home);
    return FullDiskProbePaths{
        .protected_file = base / "Library/Application Support/com.apple.TCC/TCC.db",
        .protected_folder = base / "Library/Safari",
    };
}

PermissionStatus probe_full_disk(const std::optional<FullDiskProbePaths>& paths) {
    if (!paths) {
        return PermissionStatus::unknown;
    }
    const int file_error = open_error(paths->protected_file);
    if (file_error == 0) {
        return PermissionStatus::granted;
    }
    if (refused_for_permission(file_error)) {
        return PermissionStatus::denied;
    }
    const int folder_error = list_error(paths->protected_folder);
    if (folder_error == 0) {
        return PermissionStatus::granted;
    }
    return refused_for_permission(folder_error) ? PermissionStatus::denied
                                                : PermissionStatus::unknown;
}

}  // namespace os_permissions
