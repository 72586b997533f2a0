/*
 * Turns the data home and one environment variable into a logging configuration and starts logging
 * with it.
 */
#include "app/logging.h"

#include <cstdlib>
#include <string>

#include "shell/identity.h"

namespace app::logging {

base::log::Config config_for(const std::filesystem::path& data_home,
                             std::optional<std::string_view> dm_log_level) {
    base::log::Config config;
    config.level = base::log::level_from_env(dm_log_level);
    config.to_stderr = true;
    config.folder = data_home / "data" / "logs";
    config.file_stem = std::string(shell::kShellName);
    config.max_file_size = kMaxLogFileSize;
    config.max_files = kKeptLogFiles;
    return config;
}

void init_from_environment(const std::filesystem::path& data_home) {
    // An unset variable stays nullopt while one set to nothing becomes an empty view, so
    // config_for can tell them apart. The view points into the environment's own memory and is
    // used at once, not kept.
    std::optional<std::string_view> raw;
    if (const char* value = std::getenv("DM_LOG_LEVEL")) {
        raw = value;
    }
    if (auto status = base::log::init(config_for(data_home, raw)); !status) {
        base::log::error("desktop", "{}", status.error());
    }
}

}  // namespace app::logging
