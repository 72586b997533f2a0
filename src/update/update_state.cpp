/*
 * Keeps the updater's status, forced version, focus-check time and announced versions in one
 * object, with a separate mutex for each of the four. A run moves the status on with the two
 * replace methods, while add_progress adjusts the counters in between. Readers get copies, so
 * nothing they hold changes under them. No method here takes a second mutex or calls another
 * locking method while holding one, which matters because std::mutex is not recursive.
 */
#include "update/update_state.h"

#include <chrono>
#include <utility>

namespace update {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    // An optional that holds 0 or an empty string is written as that value; nullopt alone becomes
    // null.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view to_string(UpdatePhase phase) {
    switch (phase) {
        case UpdatePhase::idle:
            return "idle";
        case UpdatePhase::checking:
            return "checking";
        case UpdatePhase::downloading:
            return "downloading";
        case UpdatePhase::ready:
            return "ready";
        case UpdatePhase::error:
            return "error";
    }
    // Reached only by a value outside the enumerators. With no default label, compilers can warn
    // when a new phase lacks a case.
    return "idle";
}

nlohmann::ordered_json to_json(const UpdateStatus& status) {
    // ordered_json keeps the order of insertion, where plain nlohmann::json would sort the keys.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["state"] = to_string(status.state);
    json["version"] = or_null(status.version);
    json["error"] = or_null(status.error);
    json["downloaded"] = or_null(status.downloaded);
    json["total"] = or_null(status.total);
    return json;
}

UpdateStatus UpdateState::snapshot() const {
    std::lock_guard lock(status_mutex_);
    return current_status_;
}

void UpdateState::replace_status(UpdatePhase state, std::optional<std::string> version,
                                 std::optional<std::string> error) {
    std::lock_guard lock(status_mutex_);
    // Assigning a whole record also drops the counters, so the next download counts from 0 again.
    current_status_ = UpdateStatus{.state = state,
                                   .version = std::move(version),
                                   .error = std::move(error),
                                   .downloaded = std::nullopt,
                                   .total = std::nullopt};
}

bool UpdateState::replace_status_keeping_ready(UpdatePhase state, std::optional<std::string> version,
                                               std::optional<std::string> error) {
    std::lock_guard lock(status_mutex_);
    // The installed update still applies on restart; a later failed check changes nothing
    // about that, so it must not take the restart away from the user.
    if (current_status_.state == UpdatePhase::ready && state == UpdatePhase::error) {
        return false;
    }
    current_status_ = UpdateStatus{.state = state,
                                   .version = std::move(version),
                                   .error = std::move(error),
                                   .downloaded = std::nullopt,
                                   .total = std::nullopt};
    return true;
}

void UpdateState::add_progress(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length) {
    std::lock_guard lock(status_mutex_);
    if (current_status_.state != UpdatePhase::downloading) {
        return;
    }
    // A first chunk of 500 turns null into 500, and a second of 300 makes it 800.
    current_status_.downloaded = current_status_.downloaded.value_or(0) + chunk_length;
    // A chunk without a length keeps the total learned from an earlier one.
    if (content_length) {
        current_status_.total = content_length;
    }
}

std::optional<std::string> UpdateState::ready_version() const {
    std::lock_guard lock(status_mutex_);
    if (current_status_.state == UpdatePhase::ready && current_status_.version) {
        return current_status_.version;
    }
    return std::nullopt;
}

std::optional<std::string> UpdateState::forced_version() const {
    std::lock_guard lock(forced_mutex_);
    return forced_version_;
}

void UpdateState::set_forced_version(std::string version) {
    std::lock_guard lock(forced_mutex_);
    forced_version_ = std::move(version);
}

bool UpdateState::should_check_on_focus() {
    std::lock_guard lock(focus_mutex_);
    const base::Clock::TimePoint now = clock_->now();
    // Whole seconds only: a fraction short of the spacing is still too soon.
    if (last_focus_check_ &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *last_focus_check_) < kFocusCheckSpacing) {
        return false;
    }
    // A refusal leaves the mark alone, so frequent focusing cannot postpone the next check:
    // accepted at 0 s, refused at 50 s and 110 s, accepted at 120 s.
    last_focus_check_ = now;
    return true;
}

bool UpdateState::remember_notified(const std::string& version) {
    std::lock_guard lock(notified_mutex_);
    // The insert is test and record in one step. Versions compare as text, so "1.0" and "1.0.0"
    // count as two.
    return notified_versions_.insert(version).second;
}

bool native_update_in_flight(const UpdateState& state) {
    // One copy serves both comparisons, so they judge the same moment.
    const UpdateStatus status = state.snapshot();
    return status.state == UpdatePhase::downloading || status.state == UpdatePhase::ready;
}

}  // namespace update
