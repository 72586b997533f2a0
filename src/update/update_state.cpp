#include "update/update_state.h"

#include <utility>

namespace update {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateStatus& status) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["state"] = status.state;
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

void UpdateState::replace_status(std::string state, std::optional<std::string> version,
                                 std::optional<std::string> error) {
    std::lock_guard lock(status_mutex_);
    current_status_ = UpdateStatus{.state = std::move(state),
                                   .version = std::move(version),
                                   .error = std::move(error),
                                   .downloaded = std::nullopt,
                                   .total = std::nullopt};
}

bool native_update_in_flight(const UpdateState& state) {
    const UpdateStatus status = state.snapshot();
    return status.state == "downloading" || status.state == "ready";
}

}  // namespace update
