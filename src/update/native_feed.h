#pragma once
// The native update feed's document ("kestrova-v1"): the newest version of the application
// and, per platform, where its package is, how large it is and its minisign signature.
//
//   { "version": "0.3.11", "notes": "…", "published": "…",
//     "platforms": { "linux-x86_64": { "url": "https://…/kestrova-0.3.11-linux-x86_64.tar.gz",
//                                      "size": 12345678, "signature": "<base64 of the .minisig text>" } } }
//
// The document itself is not signed: only the package is, so nothing here is trusted beyond
// choosing what to download and how much of it to accept.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace update {

struct NativePackage {
    std::string url;
    std::uint64_t size = 0;  // bytes
    std::string signature;   // base64 of a minisign signature file's text, as given

    friend bool operator==(const NativePackage&, const NativePackage&) = default;
};

struct NativeFeed {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> published;
    std::map<std::string, NativePackage> platforms;  // platform name ("linux-x86_64") -> package

    friend bool operator==(const NativeFeed&, const NativeFeed&) = default;

    // The package for `platform`, when the feed has one.
    const NativePackage* package_for(std::string_view platform) const;
};

// Reads the document strictly: text that is not JSON, a key given twice in any of its objects
// (the platform map included) or a value of the wrong type fails with the reader's message;
// unknown keys are ignored; "platforms" is required (it may be empty). Beyond the shape:
// "empty version", "empty package address for {platform}" and "zero package size for
// {platform}".
base::Result<NativeFeed> parse_native_feed(std::string_view text);

}  // namespace update
