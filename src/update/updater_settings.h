#pragma once
// The user's update preferences, kept in `<data dir>/settings/updater.json`: whether native
// updates install on their own, which release channel the native feed is asked for, and
// whether live builds are used. Read afresh at every use, so a change made by hand or by the
// settings commands counts at the next read.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/process_environment.h"
#include "base/result.h"

namespace updater_feed {

struct UpdaterSettings {
    bool auto_update = true;
    std::string channel = "stable";
    bool live_updates = true;

    friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// The data directory: TRELK_DATA_DIR trimmed of white space when it is set, valid UTF-8 and
// not blank; otherwise "data" inside the data home.
std::filesystem::path data_dir(const std::filesystem::path& data_home, const base::EnvLookup& env = base::process_env);

// `<data dir>/settings`: the folder of this and other settings files.
std::filesystem::path settings_dir(const std::filesystem::path& data_home, const base::EnvLookup& env = base::process_env);

// `<data dir>/settings/updater.json`.
std::filesystem::path settings_path(const std::filesystem::path& data_home, const base::EnvLookup& env = base::process_env);

// 1 to 16 bytes: a lowercase ASCII letter, then lowercase letters, digits and '-'.
bool is_valid_channel(std::string_view channel);

// Reads the settings text strictly: every key optional ("autoUpdate", "channel",
// "liveUpdates"), unknown keys ignored; a repeated key, a wrong type, text after the object or
// bytes that are not UTF-8 fail with the reader's message. The channel is taken as written.
base::Result<UpdaterSettings> parse_settings(std::string_view text);

// The saved settings; the defaults when the file is missing, unreadable or invalid, and
// "stable" in place of a channel that breaks the name rule. Logs nothing, repairs nothing.
UpdaterSettings read_settings(const std::filesystem::path& data_home, const base::EnvLookup& env = base::process_env);

}  // namespace updater_feed
