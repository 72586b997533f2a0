#pragma once
// The choice, once per process at setup, between a live build and the user interface and
// sidecar of the application bundle. Every launch proves the build again from its files
// (signed manifest, fit with this application, sidecar digest), and a build that once failed
// to come up healthy is never chosen again.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "live/compatibility.h"
#include "live/manifest.h"

namespace live_update {

// The live build this run uses.
struct ActiveLive {
    std::string build;           // the build id
    std::filesystem::path dir;   // `<live root>/<build id>`
    LivePayload payload;         // verified at this launch

    // `<dir>/runtime` when the build carries files under "runtime/"; none otherwise.
    std::optional<std::filesystem::path> runtime_dir() const;

    // The user-interface files: each "ui/<rest>" of the payload as the asset key "/<rest>",
    // with its digest in lower case.
    std::map<std::string, std::string> ui_files() const;

    friend bool operator==(const ActiveLive&, const ActiveLive&) = default;
};

// What setup runs: a live build, or the bundle with an optional note saying why.
struct LaunchChoice {
    struct Live {
        std::string build;
        friend bool operator==(const Live&, const Live&) = default;
    };
    struct Bundle {
        std::optional<std::string> note;
        friend bool operator==(const Bundle&, const Bundle&) = default;
    };

    std::variant<Live, Bundle> value;

    const Bundle* if_bundle() const { return std::get_if<Bundle>(&value); }

    friend bool operator==(const LaunchChoice&, const LaunchChoice&) = default;
};

struct LaunchSelection {
    std::optional<ActiveLive> active;  // set exactly when `choice` is Live
    LaunchChoice choice;
};

// Moves the state file on by one launch (a stale trial is marked bad, a pending build is
// promoted), validates the current build and puts a build not yet confirmed on trial. Never
// fails: every problem ends in the bundle with a note naming the build and the problem, and
// the state file records what was learnt (a failure to save it is ignored). Holds
// live_state_lock() throughout.
LaunchSelection select_at_launch(const std::filesystem::path& live_root, std::string_view pubkey,
                                 const NativeInfo& native);

}  // namespace live_update
