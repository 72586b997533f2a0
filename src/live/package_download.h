#pragma once
// Streams a live-build package from the release service to a file, never holding it in memory
// whole and never writing more than the signed size.

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "release/http_client.h"

namespace live_update {

// Sends `request` and writes a 200-range answer's body to `file`, created afresh owner-only
// (0600) in place of a file an earlier run left; a link at the name is refused. Errors: "download: {transport text}", "download answered {status}",
// "download is larger than the signed size" (checked against an announced length, and
// before the chunk that passes `max_size` is written), or the operating system's text for the file. The file may be left
// behind on failure; the caller removes it.
base::Status download_to(release::HttpClient& client, const release::Request& request,
                         const std::filesystem::path& file, std::uint64_t max_size);

}  // namespace live_update
