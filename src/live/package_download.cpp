/*
 * Lends the downloader a size cap and a callback that creates the file, while the descriptor stays
 * owned here.
 */
#include "live/package_download.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "release/download.h"

namespace live_update {

base::Status download_to(release::HttpClient& client, const release::Request& request,
                         const std::filesystem::path& file, std::uint64_t max_size) {
    // Declared outside the callback, which hands on only the bare number: the file must stay open
    // until download_capped returns, and an early return still closes it.
    base::UniqueFd fd;
    const release::CappedDownload how{
        .max_size = max_size,
        .accepted = release::AcceptedStatus::any_success,
        .open_file = [&]() -> base::Result<int> {
            // A link planted at the name is refused rather than removed.
            auto created = release::create_download_file(file, release::LinkAtName::refuse);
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
    // Closed by hand because a delayed write error may surface only here; release() gives up
    // ownership first, so the destructor cannot close the number again.
    if (::close(fd.release()) != 0) {
        return base::fail(base::os_error_text(errno));
    }
    return {};
}

}  // namespace live_update
