#pragma once
// The native updater's shared record: the status the page and the tray show, the forced version,
// the lock that keeps checks one at a time, the spacing of checks started by focusing the main
// window and the versions already announced. Created once at start-up and shared by the
// commands (as "updateState"), the update loop and the focus checks. Nothing of it is stored:
// every run starts from the initial values.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/async_mutex.h"
#include "base/clock.h"

namespace update {

// Where the native update stands. Its name is the "state" the page reads.
enum class UpdatePhase { idle, checking, downloading, ready, error };

// "idle", "checking", "downloading", "ready" or "error".
std::string_view to_string(UpdatePhase phase);

struct UpdateStatus {
    UpdatePhase state = UpdatePhase::idle;
    std::optional<std::string> version{};
    std::optional<std::string> error{};
    std::optional<std::uint64_t> downloaded{};
    std::optional<std::uint64_t> total{};

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// Every key present, in this order; absent values are null.
nlohmann::ordered_json to_json(const UpdateStatus& status);

// Focus checks start at most this often.
inline constexpr std::chrono::seconds kFocusCheckSpacing{120};

// The key the record is registered under for the commands that reach it.
inline constexpr std::string_view kUpdateStateKey = "updateState";

class UpdateState {
public:
    // `clock` times the focus-check spacing and must outlive the record.
    explicit UpdateState(const base::Clock& clock = base::real_clock()) : clock_(&clock) {}
    UpdateState(const UpdateState&) = delete;
    UpdateState& operator=(const UpdateState&) = delete;

    // ---- Status ----

    // A copy of the current status.
    UpdateStatus snapshot() const;
    // Replaces state, version and error, and clears the progress counters.
    void replace_status(UpdatePhase state, std::optional<std::string> version, std::optional<std::string> error);
    // The same, except that a failure never hides an installed update that waits for a
    // restart: "error" over "ready" is refused (false) and the status stays as it was. Checked
    // and replaced under one lock, so no other change slips in between.
    bool replace_status_keeping_ready(UpdatePhase state, std::optional<std::string> version,
                                      std::optional<std::string> error);
    // Counts a received chunk while the state is "downloading" (a null count starts at 0) and
    // takes the content length as the total when one is given. In any other state the call
    // changes nothing, so progress arriving after the status moved on is dropped.
    void add_progress(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length);
    // The version of an installed update waiting for a restart: set when the state is "ready"
    // with a version.
    std::optional<std::string> ready_version() const;

    // ---- Forced version ----

    // The last version from the forced list the feed offered; never cleared, only replaced.
    std::optional<std::string> forced_version() const;
    void set_forced_version(std::string version);

    // ---- One check at a time ----

    // Held for the whole of one check-and-install run.
    base::AsyncMutex& check_lock() { return check_lock_; }

    // ---- Focus checks ----

    // True the first time and whenever at least 120 whole seconds have passed since it last
    // answered true (119.9 s still counts as too soon); a true answer records the moment.
    bool should_check_on_focus();

    // ---- Notifications ----

    // Records that `version` was announced; true only the first time it is seen.
    bool remember_notified(const std::string& version);

private:
    const base::Clock* clock_;

    mutable std::mutex status_mutex_;
    UpdateStatus current_status_;

    mutable std::mutex forced_mutex_;
    std::optional<std::string> forced_version_;

    base::AsyncMutex check_lock_;

    std::mutex focus_mutex_;
    std::optional<base::Clock::TimePoint> last_focus_check_;

    std::mutex notified_mutex_;
    std::set<std::string, std::less<>> notified_versions_;
};

// True while an update is downloading or waits for a restart: the live side stands aside then.
bool native_update_in_flight(const UpdateState& state);

}  // namespace update
