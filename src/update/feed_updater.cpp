/*
 * Implements the native updater over an HTTP feed: one call asks the feed for a newer package for
 * this platform, the other downloads, verifies and installs the package it offered. The factory at
 * the end checks the settings and parses the public key first, so an updater starts out with a
 * usable key. The offer links the two calls: it carries the signature already decoded from base64,
 * as the install step expects it. The package then travels as one open descriptor from download
 * through signature check to unpacking, and a failure at any step ends the update with a message
 * naming that step.
 */
#include "update/feed_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "base/url.h"
#include "release/base64_text.h"
#include "release/download.h"
#include "release/http_client.h"
#include "release/minisign.h"
#include "release/platform.h"
#include "update/install_tree.h"
#include "update/native_feed.h"
#include "update/version_rules.h"

namespace update {
namespace {

namespace fs = std::filesystem;
namespace minisign = release::minisign;

// The document names one version and a few packages; anything far larger is not one.
constexpr std::size_t max_feed_body = std::size_t{1} << 20;
constexpr std::string_view download_file_name = "native-update.download";

// ---- addresses and keys ---------------------------------------------------------------------

base::Result<minisign::PublicKey> read_public_key(std::string_view pubkey_base64) {
    // The key is configured as base64 around the minisign key text, so the wrapping comes off
    // before the key is parsed.
    auto text = release::decode_b64_text(pubkey_base64);
    if (!text) {
        return base::fail(std::move(text.error()));
    }
    return minisign::parse_public_key(*text);
}

// A fresh owner-only file for the unverified package. Its name is removed at once: the open
// descriptor is all the rest of the update needs, and nothing is left behind however the
// update ends.
base::Result<base::UniqueFd> create_download_file(const fs::path& work_dir) {
    // A folder that already exists is no error here, so repeated updates can share the work
    // directory.
    std::error_code error;
    fs::create_directories(work_dir, error);
    if (error) {
        return base::fail(fmt::format("{}: {}", work_dir.string(), base::os_error_text(error.value())));
    }
    const fs::path path = work_dir / download_file_name;
    auto file = release::create_download_file(path, release::LinkAtName::remove);
    if (!file) {
        return base::fail(fmt::format("{}: {}", path.string(), file.error()));
    }
    ::unlink(path.c_str());
    return file;
}

// ---- the updater ----------------------------------------------------------------------------

class FeedUpdater final : public NativeUpdater {
public:
    FeedUpdater(FeedUpdaterOptions options, minisign::PublicKey key)
        : options_(std::move(options)), key_(key) {}

    base::Result<std::optional<NativeOffer>> check() override {
        auto client = make_client(options_.feed_timeout);
        if (!client) {
            return base::fail("update feed: " + client.error());
        }
        auto response = client->get({.url = options_.feed_url, .headers = {}, .timeout = options_.feed_timeout},
                                    max_feed_body);
        if (!response) {
            return base::fail("update feed: " + response.error());
        }
        const long status = response->head.status;
        // The feed has two ways to say there is nothing to install: 204 without a document, or a
        // 200 document that the version and platform test below turns down. Other statuses are
        // errors.
        if (status == 204) {
            return std::nullopt;
        }
        if (status != 200) {
            return base::fail("update feed answered " + release::status_text(status));
        }
        auto feed = parse_native_feed(response->body);
        if (!feed) {
            return base::fail("update feed: invalid document: " + feed.error());
        }
        const NativePackage* package = feed->package_for(platform());
        // Tested before the address and signature are looked at, so a malformed entry for a
        // version that would not be installed anyway does not turn the check into an error.
        if (package == nullptr || !offer_is_newer(feed->version, options_.running_version)) {
            return std::nullopt;
        }
        if (auto address = base::Url::parse_web(package->url); !address) {
            return base::fail("update feed: invalid package address: " + address.error());
        }
        auto signature = release::decode_b64_text(package->signature);
        if (!signature) {
            return base::fail("update feed: invalid signature: " + signature.error());
        }
        // Parsed only to refuse a malformed signature during the check; the result is dropped, and
        // the offer carries the text, which is parsed again at install time.
        if (auto parsed = minisign::parse_signature(*signature); !parsed) {
            return base::fail("update feed: invalid signature: " + parsed.error());
        }
        return NativeOffer{
            .version = feed->version, .url = package->url, .size = package->size, .signature = std::move(*signature)};
    }

    // Expects an offer as `check` builds it, with the signature as decoded minisign text. The
    // steps run from cheapest to final: installation paths, signature form and key id, download,
    // verification, and only then the change to the installed files.
    base::Status download_and_install(const NativeOffer& offer, const DownloadProgress& progress) override {
        // Everything that can be known to fail is checked before a byte is fetched.
        auto paths = replaceable_installation(options_.install_root);
        if (!paths) {
            return base::fail(std::move(paths.error()));
        }
        auto signature = minisign::parse_signature(offer.signature);
        if (!signature) {
            return base::fail("update signature: invalid signature file: " + signature.error());
        }
        // A package signed with another key is refused here, before the download. A matching id
        // proves nothing about the contents; that is left to the verification of the finished
        // file.
        if (signature->key_id != key_.key_id) {
            return base::fail("update signature does not verify: Unexpected key id");
        }

        // Owns the descriptor until this function returns. The file has no name by then, so
        // closing it on any return path also frees its disk space.
        auto file = create_download_file(options_.work_dir);
        if (!file) {
            return base::fail("update download: " + file.error());
        }
        auto length = download(offer, file->get(), progress);
        if (!length) {
            // Passed on without a prefix, since `download` has already put "update download" into
            // its messages.
            return base::fail(std::move(length.error()));
        }
        // One descriptor from here on: the bytes that verified are the bytes unpacked.
        if (auto verified = minisign::verify_file(key_, *signature, file->get()); !verified) {
            return base::fail("update signature does not verify: " + verified.error());
        }
        // Must stay behind the verification: this is the first step that unpacks the downloaded
        // bytes. It gets the length that was actually written, not the size the feed announced.
        if (auto installed = install_package_tree(*paths, file->get(), *length, options_.executable_name);
            !installed) {
            return base::fail("update install: " + installed.error());
        }
        return {};
    }

private:
    // A platform set in the options takes precedence over the one the program was built for.
    std::string platform() const {
        return options_.platform ? *options_.platform : std::string(release::this_platform());
    }

    // Called separately for the feed and for the package, so that each gets its own time limit.
    base::Result<release::HttpClient> make_client(std::chrono::milliseconds timeout) const {
        return release::HttpClient::create(
            {.user_agent = fmt::format("Kestrova/{} native-update", options_.running_version), .timeout = timeout});
    }

    // Streams the package into `fd`; the number of bytes written.
    base::Result<std::uint64_t> download(const NativeOffer& offer, int fd, const DownloadProgress& progress) {
        auto client = make_client(options_.download_timeout);
        if (!client) {
            return base::fail("update download: " + client.error());
        }
        // The announced size is the upper limit: for an offer of 5000 bytes, a longer body ends in
        // the "larger than its announced 5000 bytes" message. The file is already open, so
        // `open_file` just hands out the descriptor, which the caller still owns and reads from
        // afterwards.
        const release::CappedDownload how{
            .max_size = offer.size,
            .accepted = release::AcceptedStatus::ok_only,
            .open_file = [fd]() -> base::Result<int> { return fd; },
            .progress = progress,
        };
        auto written = release::download_capped(
            *client, {.url = offer.url, .headers = {}, .timeout = options_.download_timeout}, how);
        if (!written) {
            return base::fail(release::describe(
                written.error(),
                {.what = "update download",
                 .too_large = fmt::format("update download: the package is larger than its announced {} bytes", offer.size),
                 .file_prefix = "update download: "}));
        }
        return *written;
    }

    FeedUpdaterOptions options_;
    minisign::PublicKey key_;
};

bool is_plain_file_name(std::string_view name) {
    // The length 2 is needed because the NUL is one of the characters searched for; without it the
    // view would end there and only the slash would be found. "app" passes, while "", "..",
    // "bin/app" and a name with an embedded NUL are refused.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) ==
                                                              std::string_view::npos;
}

}  // namespace

fs::path install_root_of(const fs::path& executable) {
    // Only an installed layout: a program run from elsewhere (a build tree) has no
    // installation to replace.
    const fs::path folder = executable.parent_path();
    // Looks only at the path's text: /opt/app/bin/app gives /opt/app, while /work/build/app gives
    // an empty path, which stands for no installation.
    if (folder.filename() != "bin") {
        return {};
    }
    return folder.parent_path();
}

base::Result<std::unique_ptr<NativeUpdater>> make_feed_updater(FeedUpdaterOptions options) {
    // Bad settings are reported when the updater is made, before any request goes out.
    if (auto address = base::Url::parse_web(options.feed_url); !address) {
        return base::fail("invalid updater endpoint: " + address.error());
    }
    auto key = read_public_key(options.pubkey);
    if (!key) {
        return base::fail("invalid updater public key: " + key.error());
    }
    if (!is_plain_file_name(options.executable_name)) {
        return base::fail("invalid updater executable name: " + options.executable_name);
    }
    // `options` is given away here, so the checks that read it have to come before this line.
    return std::make_unique<FeedUpdater>(std::move(options), *key);
}

}  // namespace update
