#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/os_error.h"

namespace base {

std::string OpenError::reason() const {
    if (not_regular()) {
        return "not a regular file";
    }
    return std::generic_category().message(error_number);
}

std::string OpenError::os_message() const { return not_regular() ? reason() : os_error_text(error_number); }

std::expected<UniqueFd, OpenError> open_regular_file_at(int dir_fd, const std::filesystem::path& name, Links links) {
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a named pipe; the
    // type is checked on the descriptor itself, so nothing swapped in after a look at the
    // path can slip through.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse) {
        flags |= O_NOFOLLOW;
    }
    UniqueFd file(::openat(dir_fd, name.c_str(), flags));
    if (!file) {
        return std::unexpected(OpenError{errno});
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(OpenError{errno});
    }
    if (S_ISDIR(info.st_mode)) {
        return std::unexpected(OpenError{EISDIR});
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(OpenError{0});
    }
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return std::unexpected(OpenError{errno});
    }
    return file;
}

std::expected<UniqueFd, OpenError> open_regular_file(const std::filesystem::path& path, Links links) {
    return open_regular_file_at(AT_FDCWD, path, links);
}

}  // namespace base
