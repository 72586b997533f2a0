#pragma once
// The application's logging set-up: standard error plus a rotating file in the data home's
// "data/logs" folder, named after the window shell, at the level DM_LOG_LEVEL selects.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/log.h"

namespace app::logging {

inline constexpr std::size_t kMaxLogFileSize = 20 * 1024 * 1024;
inline constexpr std::size_t kKeptLogFiles = 5;

// The set-up for `data_home`, with the level from DM_LOG_LEVEL's raw value (absent when unset).
base::log::Config config_for(const std::filesystem::path& data_home,
                             std::optional<std::string_view> dm_log_level);

// Reads DM_LOG_LEVEL and sets up logging. A log file that cannot be opened is reported on
// standard error, where logging goes on.
void init_from_environment(const std::filesystem::path& data_home);

}  // namespace app::logging
