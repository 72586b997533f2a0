#pragma once
// The live root and its state file. Every live build has a directory of its own in the live
// root; `state.json` beside them records which build is in use, which one waits for the next
// launch, which one is on trial, which ones proved healthy or failed, and the highest sequence
// number ever installed.
//
// The file is the only copy of the state: each user loads it, changes the loaded value and
// saves it, and nobody keeps a value across operations. Such a load–change–save must hold
// live_state_lock() from the load to the save (update_live_state does exactly that), or two
// overlapping changes (a confirmation and an install, say) would lose one of them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace live_update {

// How many healthy builds are remembered (the newest ones), and how many failed ones.
inline constexpr std::size_t kMaxConfirmed = 2;
inline constexpr std::size_t kMaxBad = 32;

// `<data home>/runtime/live`.
std::filesystem::path live_root(const std::filesystem::path& data_home);

// `<live root>/state.json`.
std::filesystem::path state_file(const std::filesystem::path& live_root);

struct LiveState {
    std::optional<std::string> current;  // the build in use: validated and run by the next launch
    std::optional<std::string> pending;  // installed, waiting for the next launch
    std::optional<std::string> trying;   // selected at launch, not yet confirmed healthy
    std::vector<std::string> confirmed;  // healthy builds, oldest first
    std::vector<std::string> bad;        // failed builds, oldest first
    std::uint64_t max_seq = 0;           // highest sequence ever installed; never lowered

    // The state held in `<live_root>/state.json`; the default state when the file is missing,
    // unreadable or not a valid state file. Never fails and logs nothing.
    static LiveState load(const std::filesystem::path& live_root);

    // Writes the state to `<live_root>/state.json` atomically, creating the live root first.
    // The error is the operating system's text, with no prefix.
    base::Status save(const std::filesystem::path& live_root) const;

    // `build` came up healthy: it becomes the newest confirmed build (at most kMaxConfirmed
    // are kept) and is no longer on trial. Changes the value only.
    void mark_confirmed(std::string_view build);

    // `build` failed: it is listed as bad (at most kMaxBad are kept; a build already listed
    // keeps its place) and loses every other role. Changes the value only.
    void mark_bad(std::string_view build);

    bool is_confirmed(std::string_view build) const;
    bool is_bad(std::string_view build) const;

    friend bool operator==(const LiveState&, const LiveState&) = default;
};

// The text of a state file: two-space pretty JSON with the six keys in their fixed order,
// unset builds as null, and one final newline.
std::string state_file_text(const LiveState& state);

// Reads the text of a state file strictly (a repeated key, a value of the wrong kind or text
// that is not JSON is an error; unknown keys are ignored, missing keys take their defaults).
// load() turns any error into the default state; this tells why.
base::Result<LiveState> parse_state_file(std::string_view text);

// The one process-wide lock around every load–change–save of the state file. Not recursive:
// the functions below that take it must not be called while holding it.
std::mutex& live_state_lock();

// Under live_state_lock(): loads the state, lets `change` edit it, and saves when `change`
// returns true. Returns what `change` returned, or the save's error.
base::Result<bool> update_live_state(const std::filesystem::path& live_root,
                                     const std::function<bool(LiveState&)>& change);

// The release service withdrew live builds: drops the current, pending and trying builds
// (confirmed, bad and the sequence stay). Saves, and returns true, only when a current or
// pending build was dropped; a build only on trial does not count and leaves the file as it
// was. Takes live_state_lock().
base::Result<bool> clear_live(const std::filesystem::path& live_root);

}  // namespace live_update
