#pragma once
// The updater behind `NativeUpdater` on Linux: asks the native feed (native_feed.h) over
// HTTP(S) for the newest version, downloads its package to a private file, checks the
// package's minisign signature with the configured key and installs it in place of the
// running installation (install_tree.h).
//
// Messages name the step that failed: "update feed: …", "update feed answered {status}",
// "update download: …", "update download answered {status}", "update signature …",
// "update install: …", and "this installation cannot be updated in place: …" before anything
// is downloaded.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/native_updater.h"

namespace update {

struct FeedUpdaterOptions {
    std::string feed_url;         // an http or https address
    std::string pubkey;           // base64 of a minisign public-key file, as the configuration holds it
    std::string running_version;  // sent in the user agent and compared with the feed's version
    // The feed's platform entry to use; this program's platform ("linux-x86_64") when none.
    std::optional<std::string> platform{};
    std::filesystem::path install_root{};  // the folder holding bin/<executable_name> and Resources/
    std::filesystem::path work_dir{};      // where the package is downloaded; created as needed
    std::string executable_name = "kestrova";  // a package without bin/<this> is refused
    std::chrono::milliseconds feed_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds download_timeout = std::chrono::seconds(900);
};

// Fails with "invalid updater endpoint: {error}" when the feed address is not an http or https
// URL (the error is the URL parser's), "invalid updater public key: {error}" for a key that
// does not read, and "invalid updater executable name: {name}" for a name that is not a plain
// file name.
base::Result<std::unique_ptr<NativeUpdater>> make_feed_updater(FeedUpdaterOptions options);

// The installation that `executable` (<root>/bin/<name>) belongs to: <root>. Empty for a
// program that is not in a "bin" folder, which no update can replace.
std::filesystem::path install_root_of(const std::filesystem::path& executable);

}  // namespace update
