#pragma once
// Opening a file that is meant to be read whole (a settings file, a state file, a signed
// file): never blocks, and gives a descriptor only for a regular file. A named pipe at such a
// path would otherwise hang its reader in open() until something wrote to it, at start-up on
// the main thread; a device or a socket is no file to read either.

#include <expected>
#include <filesystem>
#include <string>

#include "base/unique_fd.h"

namespace base {

// Whether a symbolic link at the path itself is followed or refused (ELOOP).
enum class Links { follow, refuse };

// Why the file could not be opened for reading.
struct OpenError {
    // The system's error number (EISDIR for a folder), or 0: the path names something that is
    // neither a regular file nor a folder (a pipe, a socket, a device).
    int error_number = 0;

    bool not_regular() const { return error_number == 0; }
    // "not a regular file", or the system's text: without its number ("No such file or
    // directory") from reason(), with it (base/os_error.h) from os_message().
    std::string reason() const;
    std::string os_message() const;
};

// Opens `path` read-only and close-on-exec without waiting on it, requires a regular file,
// and hands back a descriptor whose reads block as usual.
std::expected<UniqueFd, OpenError> open_regular_file(const std::filesystem::path& path, Links links = Links::follow);

// The same for `name` inside the folder open as `dir_fd`.
std::expected<UniqueFd, OpenError> open_regular_file_at(int dir_fd, const std::filesystem::path& name,
                                                        Links links = Links::follow);

}  // namespace base
