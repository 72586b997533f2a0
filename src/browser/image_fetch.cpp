#include "browser/image_fetch.h"

#include <curl/curlver.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/os_error.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "base/url.h"
#include "base/write_all.h"
#include "browser/data_url.h"
#include "browser/downloads.h"
#include "release/http_client.h"

namespace browser_menu {
namespace {

namespace fs = std::filesystem;

constexpr auto kTransferLimit = std::chrono::seconds(120);
// The User-Agent of every request: "curl/" and the version of the libcurl linked in.
constexpr const char* kUserAgent = "curl/" LIBCURL_VERSION;

// "<destination>.part": made new by this fetch, so that it never writes into a file that was
// there before; put in place when complete, else removed.
class PartFile {
public:
    static base::Result<PartFile> create(const fs::path& destination) {
        fs::path path = destination;
        path += ".part";
        base::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file) {
            return base::fail(path.filename().string() + ": " + base::os_error_text(errno));
        }
        return PartFile(std::move(path), std::move(file));
    }

    PartFile(PartFile&&) noexcept = default;
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile() {
        if (file_) {
            browser::remove_if_still_open(path_, file_.get());
        }
    }

    base::Status write(std::string_view bytes) {
        if (const int failed = base::write_all(file_.get(), bytes); failed != 0) {
            return base::fail(base::os_error_text(failed));
        }
        return {};
    }

    // Moves the partial file to `destination`; it is no longer this object's then. What is
    // there may be replaced only while it is still the empty file reserved for the picture: a
    // file someone put there meanwhile stays, and the move fails.
    base::Status put_in_place(const fs::path& destination) {
        struct stat there {};
        if (::lstat(destination.c_str(), &there) == 0) {
            if (!S_ISREG(there.st_mode) || there.st_size != 0) {
                return base::fail(destination.filename().string() + " is no longer the file reserved for the picture");
            }
            if (::rename(path_.c_str(), destination.c_str()) != 0) {
                return base::fail(base::os_error_text(errno));
            }
        } else if (errno != ENOENT) {
            return base::fail(base::os_error_text(errno));
        } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
            return base::fail(base::os_error_text(errno));
        }
        file_.reset();
        return {};
    }

private:
    PartFile(fs::path path, base::UniqueFd file) : path_(std::move(path)), file_(std::move(file)) {}

    fs::path path_;
    base::UniqueFd file_;
};

// The URL's host as the refused-host check reads it: an IPv6 address without its brackets.
base::Result<std::string> host_of(std::string_view address) {
    const auto parsed = base::Url::parse(address);
    if (!parsed) {
        return base::fail("invalid image address: " + parsed.error());
    }
    std::string host = parsed->host().value_or("");
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

// Fails when the address's host is refused, before anything is asked of the network.
base::Status check_host(std::string_view address, const HostFilter& refused) {
    const auto host = host_of(address);
    if (!host) {
        return base::fail(host.error());
    }
    if (refused(*host)) {
        return base::fail("images are not fetched from " + *host);
    }
    return {};
}

std::string oversize_message(std::size_t max_bytes) { return "the image is larger than " + release::size_text(max_bytes); }

base::Status fetch_web(std::string_view address, PartFile& part, const HostFilter& refused, std::size_t max_bytes) {
    auto client = release::HttpClient::create({.user_agent = kUserAgent, .timeout = kTransferLimit});
    if (!client) {
        return base::fail(client.error());
    }
    std::optional<long> error_status;
    std::optional<std::string> write_error;
    bool oversized = false;
    std::size_t received = 0;
    const release::StreamHandlers handlers{
        .on_head =
            [&](const release::ResponseHead& head) {
                if (head.status >= 400) {
                    error_status = head.status;
                    return release::Flow::stop;
                }
                // Known too large before the first byte: not a byte of it is written.
                if (const auto length = head.content_length(); length && *length > max_bytes) {
                    oversized = true;
                    return release::Flow::stop;
                }
                return release::Flow::go_on;
            },
        .on_chunk =
            [&](std::string_view chunk) {
                if (chunk.size() > max_bytes - received) {
                    oversized = true;
                    return release::Flow::stop;
                }
                received += chunk.size();
                if (auto written = part.write(chunk); !written) {
                    write_error = std::move(written.error());
                    return release::Flow::stop;
                }
                return release::Flow::go_on;
            },
    };
    client->check_connections([&refused](std::string_view connected) { return !refused(connected); });
    if (auto sent = client->stream({.url = std::string(address), .headers = {}, .timeout = std::nullopt}, handlers);
        !sent) {
        return base::fail(std::move(sent.error()));
    }
    if (error_status) {
        return base::fail("the server answered " + release::status_text(*error_status));
    }
    if (oversized) {
        return base::fail(oversize_message(max_bytes));
    }
    if (write_error) {
        return base::fail(std::move(*write_error));
    }
    return {};
}

// Fills a new partial file with `fill` and puts it in place at `destination`.
template <class Fill>
base::Status store(const fs::path& destination, Fill fill) {
    auto part = PartFile::create(destination);
    if (!part) {
        return base::fail(std::move(part.error()));
    }
    if (auto filled = fill(*part); !filled) {
        return filled;
    }
    return part->put_in_place(destination);
}

base::Status fetch(std::string_view address, const fs::path& destination, const HostFilter& refused,
                   std::size_t max_bytes) {
    if (address.starts_with("data:")) {
        const auto bytes = data_url_bytes(address);
        if (!bytes) {
            return base::fail(bytes.error());
        }
        if (bytes->size() > max_bytes) {
            return base::fail(oversize_message(max_bytes));
        }
        return store(destination, [&](PartFile& part) { return part.write(*bytes); });
    }
    if (!base::is_web_url(address)) {
        return base::fail("not a web or data address");
    }
    if (auto allowed = check_host(address, refused); !allowed) {
        return allowed;
    }
    return store(destination, [&](PartFile& part) { return fetch_web(address, part, refused, max_bytes); });
}

}  // namespace

bool fetch_to(std::string_view address, const fs::path& destination, const HostFilter& refused,
              std::size_t max_bytes) {
    if (auto fetched = fetch(address, destination, refused, max_bytes); !fetched) {
        base::log::warn("browser", "image not saved: {}", fetched.error());
        return false;
    }
    return true;
}

}  // namespace browser_menu
