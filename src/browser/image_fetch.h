#pragma once
// Fetching a picture a page shows into a file of the Downloads folder: a data URL is decoded
// here; a web address is fetched in this process, from hosts outside this machine and its
// local network only.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "browser/refused_host.h"

namespace browser_menu {

// Judges a URL's host (without brackets) or a numeric address about to be connected to; true
// refuses it.
using HostFilter = std::function<bool(std::string_view host)>;

// The largest picture saved: a page must not fill the disk through it.
inline constexpr std::size_t kMaxImageBytes = std::size_t{64} * 1024 * 1024;

// Stores the picture at `address` at `destination` and answers whether that worked. The bytes
// go to "<destination>.part", created new (never through a link) and moved to `destination`
// once complete, replacing only an empty file there (the name reserved for the picture), never
// a file with content or a link; on any failure the partial file is removed while it is still
// the one made here, and `destination` is left as it was. A data URL is decoded strictly; an
// http or https address is fetched following redirects, failing on an HTTP error status, within
// 120 seconds for the whole transfer, and only when its host and every address connected to,
// those of redirects included, pass `refused` (a refused host is never asked at all). Any other
// address fails, and so does a picture of more than `max_bytes` ("the image is larger than
// 64 MiB"), as soon as its announced length or the bytes received say so. The reason of a
// failure is logged.
bool fetch_to(std::string_view address, const std::filesystem::path& destination,
              const HostFilter& refused = browser::is_refused_host, std::size_t max_bytes = kMaxImageBytes);

}  // namespace browser_menu
