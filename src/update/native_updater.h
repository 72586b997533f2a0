#pragma once
// What the native update flow needs of an updater: ask the feed whether a newer version of the
// application exists, and bring one in (download, signature check, install in place). The flow
// only sequences these steps and reports them; the feed's document, the download and the
// installation belong to the updater behind this interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "release/download.h"

namespace update {

// A newer version the feed offers, with what it takes to fetch and check it.
struct NativeOffer {
    std::string version{};
    std::string url{};      // the package's address
    std::uint64_t size = 0;  // the package's announced size in bytes: more is refused
    std::string signature{};  // the text of the package's minisign signature file

    friend bool operator==(const NativeOffer&, const NativeOffer&) = default;
};

// Told about every received piece of the package: its length and the content length the
// server announced (none when it announced none).
using DownloadProgress = release::DownloadProgress;

class NativeUpdater {
public:
    virtual ~NativeUpdater() = default;

    // The feed's offer when its version is newer than the running one; none when it is not or
    // the feed offers nothing for this platform. Fails with the step's message.
    virtual base::Result<std::optional<NativeOffer>> check() = 0;

    // Downloads the offer's package, verifies its signature with the configured public key and
    // installs it in place of the running installation. Fails with the step's message; a
    // failure leaves the installation as it was.
    virtual base::Status download_and_install(const NativeOffer& offer, const DownloadProgress& progress) = 0;
};

// Builds the updater for the feed of the saved channel, or fails with a message.
using UpdaterFactory = std::function<base::Result<std::unique_ptr<NativeUpdater>>()>;

}  // namespace update
