#pragma once
// One check of the release service's live feed: asks whether a newer live build exists for this
// application and, when told to apply, downloads its package and installs it as the pending
// build the next launch tries. The live runtime serialises checks and keeps the status; this is
// the check proper.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "live/compatibility.h"
#include "live/live_state.h"

namespace live_update {

// The last accepted feed answer and its entity tag; memory only, empty at every launch.
struct FeedCache {
    std::string etag;
    std::string body;
    friend bool operator==(const FeedCache&, const FeedCache&) = default;
};

struct LiveCheckOutcome {
    enum class Kind { idle, cleared, available, staged, failed };
    Kind kind = Kind::idle;
    std::string build;  // available, staged
    std::string error;  // failed
    friend bool operator==(const LiveCheckOutcome&, const LiveCheckOutcome&) = default;
};

// What a check works with; the live runtime fills it from itself, tests from their fixtures.
struct CheckEnvironment {
    std::filesystem::path live_root;
    live_update::NativeInfo native;
    // The release service's origin, without a trailing slash.
    std::string base_url;
    // The live build running now, if any (never reinstalled).
    std::optional<std::string> active_build;
    // The state file as it was when the check began (the check reads it no further).
    live_update::LiveState state;
    // The feed cache, read at the start and replaced after a 200-range answer.
    std::function<std::optional<FeedCache>()> load_cache;
    std::function<void(std::optional<FeedCache>)> store_cache;
    // Told once the check decided to download a build.
    std::function<void()> mark_downloading;
    // Per-request time-outs (the feed's and the package's).
    std::chrono::seconds feed_timeout{30};
    std::chrono::seconds download_timeout{900};
};

// The check with the updater public key text: fetches the feed and, for a build worth having,
// reports it or (with `apply`) downloads and installs it. Failures are the outcome's message;
// an exception escapes to the caller, which words it as a failed check. Blocks the calling
// thread throughout, download and install included: a thread of the blocking pool.
LiveCheckOutcome check_for_update(const CheckEnvironment& environment, const std::string& pubkey, bool apply);

}  // namespace live_update
