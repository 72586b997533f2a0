#include "shell/state_registry.h"

#include <fmt/format.h>

#include "base/log.h"

namespace shell {

namespace {

std::string not_managed(std::string_view key, std::string_view command) {
    return fmt::format("state `{}` is not managed for command `{}`", key, command);
}

}  // namespace

bool StateRegistry::insert(std::string_view key, std::type_index type, std::shared_ptr<void> record) {
    std::unique_lock lock(mutex_);
    return entries_.try_emplace(std::string(key), Entry{type, std::move(record)}).second;
}

base::Result<std::shared_ptr<void>> StateRegistry::find(std::string_view key, std::type_index type,
                                                        std::string_view command) const {
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(std::string(key));
    if (found == entries_.end()) {
        return base::fail(not_managed(key, command));
    }
    if (found->second.type != type) {
        // The caller asked for the wrong type: a defect in our own code, told once in the log
        // and otherwise answered like a missing record.
        base::log::error("state", "state `{}` holds another type than command `{}` asked for", key, command);
        return base::fail(not_managed(key, command));
    }
    return found->second.record;
}

bool StateRegistry::contains(std::string_view key) const {
    std::shared_lock lock(mutex_);
    return entries_.contains(std::string(key));
}

}  // namespace shell
