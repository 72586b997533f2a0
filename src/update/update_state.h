#pragma once
// The native updater's shared record: the status the page and the tray show. Created once at
// start-up and shared by the commands (as "updateState"), the update loop and the focus checks.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace update {

struct UpdateStatus {
    std::string state = "idle";  // "idle", "checking", "downloading", "ready" or "error"
    std::optional<std::string> version;
    std::optional<std::string> error;
    std::optional<std::uint64_t> downloaded;
    std::optional<std::uint64_t> total;

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// Every key present, in this order; absent values are null.
nlohmann::ordered_json to_json(const UpdateStatus& status);

class UpdateState {
public:
    // A copy of the current status.
    UpdateStatus snapshot() const;
    // Replaces state, version and error, and clears the progress counters.
    void replace_status(std::string state, std::optional<std::string> version, std::optional<std::string> error);

private:
    mutable std::mutex status_mutex_;
    UpdateStatus current_status_;
};

// True while an update is downloading or waits for a restart: the live side stands aside then.
bool native_update_in_flight(const UpdateState& state);

}  // namespace update
