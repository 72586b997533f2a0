#include "live/package_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "release/download.h"

namespace live_check {
namespace {

// The package is unverified until installed: nobody else may read it or swap its content,
// and a link planted at its name is not followed.
base::Result<base::UniqueFd> create_private_file(const std::filesystem::path& file) {
    base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return base::fail(base::os_error_text(errno));
    }
    // A file left by an earlier run keeps its old bits when truncated.
    if (::fchmod(fd.get(), 0600) != 0) {
        return base::fail(base::os_error_text(errno));
    }
    return fd;
}

}  // namespace

base::Status download_to(release::HttpClient& client, const release::Request& request,
                         const std::filesystem::path& file, std::uint64_t max_size) {
    base::UniqueFd fd;
    const release::CappedDownload how{
        .max_size = max_size,
        .accepted = release::AcceptedStatus::any_success,
        .open_file = [&]() -> base::Result<int> {
            auto created = create_private_file(file);
            if (!created) {
                return base::fail(std::move(created.error()));
            }
            fd = std::move(*created);
            return fd.get();
        },
    };
    auto written = release::download_capped(client, request, how);
    if (!written) {
        return base::fail(release::describe(
            written.error(),
            {.what = "download", .too_large = "download is larger than the signed size", .file_prefix = ""}));
    }
    if (::close(fd.release()) != 0) {
        return base::fail(base::os_error_text(errno));
    }
    return {};
}

}  // namespace live_check
