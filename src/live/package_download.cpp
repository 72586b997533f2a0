#include "live/package_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "base/write_all.h"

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

base::Status download_to(live_http::HttpClient& client, const live_http::Request& request,
                         const std::filesystem::path& file, std::uint64_t max_size) {
    std::optional<std::string> failure;
    base::UniqueFd fd;
    std::uint64_t total = 0;

    const live_http::StreamHandlers handlers{
        .on_head =
            [&](const live_http::ResponseHead& head) {
                if (!head.is_success()) {
                    failure = "download answered " + live_http::status_text(head.status);
                    return live_http::Flow::stop;
                }
                auto created = create_private_file(file);
                if (!created) {
                    failure = std::move(created.error());
                    return live_http::Flow::stop;
                }
                fd = std::move(*created);
                return live_http::Flow::go_on;
            },
        .on_chunk =
            [&](std::string_view chunk) {
                total += chunk.size();
                if (total > max_size) {
                    failure = "download is larger than the signed size";
                    return live_http::Flow::stop;
                }
                if (const int error = base::write_all(fd.get(), chunk); error != 0) {
                    failure = base::os_error_text(error);
                    return live_http::Flow::stop;
                }
                return live_http::Flow::go_on;
            },
    };

    const auto sent = client.stream(request, handlers);
    if (failure) {
        return base::fail(std::move(*failure));
    }
    if (!sent) {
        return base::fail("download: " + sent.error());
    }
    if (::close(fd.release()) != 0) {
        return base::fail(base::os_error_text(errno));
    }
    return {};
}

}  // namespace live_check
