#include "desktop/os_permissions_full_disk.h"

#include <dirent.h>

#include <cerrno>

#include "base/regular_file.h"

namespace os_permissions {

namespace {

// What one place says about the permission.
enum class Answer { granted, refused, nothing };

// The system refused the access itself, as opposed to the place being absent or unusable.
Answer answer_of(int error) {
    if (error == 0) {
        return Answer::granted;
    }
    return error == EPERM || error == EACCES ? Answer::refused : Answer::nothing;
}

// Whether the file opens for reading. Only a regular file counts, and the open never waits: a
// named pipe at the place would otherwise hold the probe's thread until something wrote to it.
Answer open_answer(const std::filesystem::path& file) {
    const auto opened = base::open_regular_file(file);
    if (opened) {
        return Answer::granted;
    }
    return opened.error().not_regular() ? Answer::nothing : answer_of(opened.error().error_number);
}

// Whether the folder can be listed.
Answer list_answer(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return answer_of(errno);
    }
    ::closedir(listing);
    return Answer::granted;
}

PermissionStatus status_of(Answer answer) {
    switch (answer) {
        case Answer::granted:
            return PermissionStatus::granted;
        case Answer::refused:
            return PermissionStatus::denied;
        case Answer::nothing:
            break;
    }
    return PermissionStatus::unknown;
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
    const Answer file = open_answer(paths->protected_file);
    if (file != Answer::nothing) {
        return status_of(file);
    }
    return status_of(list_answer(paths->protected_folder));
}

}  // namespace os_permissions
