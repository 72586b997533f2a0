#pragma once
// Streaming a package from a release service into a file, never holding it in memory whole and
// never writing more than the caller allows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "release/http_client.h"

namespace release {

// Which answers carry the package.
enum class AcceptedStatus { any_success, ok_only };

// Why a download stopped; each caller words it.
struct DownloadFailure {
    enum class Kind {
        transport,  // `text` is the transport's description
        status,     // `text` is the status text of an answer not accepted
        too_large,  // the package was announced or sent larger than allowed; `text` is empty
        file,       // `text` is the operating system's text for the file
    };
    Kind kind;
    std::string text;
};

// How a caller words the failures of its downloads.
struct DownloadWording {
    std::string_view what;         // "{what}: {transport text}", "{what} answered {status}"
    std::string too_large;         // the whole sentence
    std::string_view file_prefix;  // put before the operating system's text
};

std::string describe(const DownloadFailure& failure, const DownloadWording& wording);

using DownloadProgress = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;

struct CappedDownload {
    std::uint64_t max_size = 0;
    AcceptedStatus accepted = AcceptedStatus::any_success;
    // The descriptor the body is written to, asked for once the answer is accepted, so that
    // nothing is created for an answer that carries no package.
    std::function<base::Result<int>()> open_file;
    DownloadProgress progress{};  // after each written chunk
};

// Sends `request` and writes an accepted answer's body to the file `how.open_file` gives. No
// byte past `how.max_size` is written: an announced Content-Length over it stops the download
// before the body, and a chunk that would pass it is not written. The number of bytes written.
std::expected<std::uint64_t, DownloadFailure> download_capped(HttpClient& client, const Request& request,
                                                              const CappedDownload& how);

// What becomes of a symbolic link found at the name of a new download file.
enum class LinkAtName { refuse, remove };

// A new file at `path` for an unverified package: owner-only (0600) from its creation, open for
// reading and writing, close-on-exec. It is always created afresh, so nothing another user could
// read or change is ever written through. An entry left at the name by a run that ended abruptly
// is removed first (a link itself, never its target), except a link when `link` is `refuse`,
// which fails with the system's ELOOP text. Errors are the operating system's text.
base::Result<base::UniqueFd> create_download_file(const std::filesystem::path& path, LinkAtName link);

}  // namespace release
