#pragma once
// An environment of the test's choosing, for code that reads variables through base::EnvLookup.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/process_environment.h"

namespace support {

inline base::EnvLookup environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace support
