/*
 * Streams an accepted HTTP answer into a descriptor the caller supplies, under a byte cap, and
 * creates files fit for such a download. The head handler checks the status, then the announced
 * length, and only then asks for the descriptor, so the chunk handler always has one to write to.
 * Both handlers record a reason in a shared local before they stop the transfer, because the
 * client reports a handler's stop as success.
 */
#include "release/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/write_all.h"

namespace release {
namespace {

bool accepted(AcceptedStatus rule, const ResponseHead& head) {
    return rule == AcceptedStatus::ok_only ? head.status == 200 : head.is_success();
}

}  // namespace

std::string describe(const DownloadFailure& failure, const DownloadWording& wording) {
    switch (failure.kind) {
        case DownloadFailure::Kind::transport:
            return fmt::format("{}: {}", wording.what, failure.text);
        case DownloadFailure::Kind::status:
            return fmt::format("{} answered {}", wording.what, failure.text);
        case DownloadFailure::Kind::too_large:
            return wording.too_large;
        case DownloadFailure::Kind::file:
            break;
    }
    // File failures leave the switch and are worded here.
    return fmt::format("{}{}", wording.file_prefix, failure.text);
}

std::expected<std::uint64_t, DownloadFailure> download_capped(HttpClient& client, const Request& request,
                                                              const CappedDownload& how) {
    std::optional<DownloadFailure> failure;
    std::optional<std::uint64_t> announced;
    // Borrowed from `how.open_file` and not closed here; whoever opened the descriptor keeps
    // owning it.
    int fd = -1;
    std::uint64_t total = 0;
    const auto stop = [&](DownloadFailure::Kind kind, std::string text) {
        failure = DownloadFailure{kind, std::move(text)};
        return Flow::stop;
    };

    const StreamHandlers handlers{
        .on_head =
            [&](const ResponseHead& head) {
                if (!accepted(how.accepted, head)) {
                    return stop(DownloadFailure::Kind::status, status_text(head.status));
                }
                announced = head.content_length();
                if (announced && *announced > how.max_size) {
                    return stop(DownloadFailure::Kind::too_large, {});
                }
                auto opened = how.open_file();
                if (!opened) {
                    return stop(DownloadFailure::Kind::file, std::move(opened.error()));
                }
                fd = *opened;
                return Flow::go_on;
            },
        .on_chunk =
            [&](std::string_view chunk) {
                // `total` never exceeds `max_size`, so the subtraction cannot wrap, while `total +
                // chunk.size()` could. With a cap of 100 and 90 written, a chunk of 10 fits and
                // one of 11 stops the download.
                if (chunk.size() > how.max_size - total) {
                    return stop(DownloadFailure::Kind::too_large, {});
                }
                if (const int error = base::write_all(fd, chunk); error != 0) {
                    return stop(DownloadFailure::Kind::file, base::os_error_text(error));
                }
                total += chunk.size();
                if (how.progress) {
                    how.progress(chunk.size(), announced);
                }
                return Flow::go_on;
            },
    };

    const auto sent = client.stream(request, handlers);
    // Must come before the look at `sent`, which holds a success when a handler stopped the
    // transfer.
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    if (!sent) {
        return std::unexpected(DownloadFailure{DownloadFailure::Kind::transport, sent.error()});
    }
    return total;
}

base::Result<base::UniqueFd> create_download_file(const std::filesystem::path& path, LinkAtName link) {
    for (int attempt = 0;; ++attempt) {
        base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            return fd;
        }
        // One retry only: if the name is taken again after the removal, the second EEXIST is
        // reported.
        if (errno != EEXIST || attempt == 1) {
            break;
        }
        struct stat left {};
        if (link == LinkAtName::refuse && ::lstat(path.c_str(), &left) == 0 && S_ISLNK(left.st_mode)) {
            // The shared exit below words whatever errno holds, so the refusal is expressed
            // through it.
            errno = ELOOP;
            break;
        }
        if (::unlink(path.c_str()) != 0) {
            break;
        }
    }
    return base::fail(base::os_error_text(errno));
}

}  // namespace release
