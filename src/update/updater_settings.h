#pragma once
// The user's update preferences, kept in `<data dir>/settings/updater.json`: whether native
// updates install on their own, which release channel the native feed is asked for, and
// whether live builds are used. Read afresh at every use, so a change made by hand or by the
// settings commands counts at the next read.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/process_environment.h"
#include "base/result.h"
#include "base/settings_files.h"
#include "build_settings.h"

namespace update {

struct UpdaterSettings {
    bool auto_update = true;
    std::string channel = "stable";
    bool live_updates = true;

    friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

using base::settings_files::data_dir;
using base::settings_files::settings_dir;
using base::settings_files::write_settings_file;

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

// The three keys in their fixed order: the file's content and the commands' reply.
nlohmann::ordered_json to_json(const UpdaterSettings& settings);
// The same, where the settings convert to JSON on their own (a command's answer).
inline void to_json(nlohmann::ordered_json& json, const UpdaterSettings& settings) { json = to_json(settings); }

// The file's exact bytes: two-space indent, one key per line, no newline after the brace.
std::string settings_text(const UpdaterSettings& settings);

// Creates the settings folder as needed and replaces the file atomically through its ".tmp"
// sibling. Fails with "failed creating {directory}: {error}" or "failed writing {path}: {error}",
// naming the ".tmp" file when it could not be written and the settings file when the rename
// failed. Returns the record written.
base::Result<UpdaterSettings> write_settings(const std::filesystem::path& data_home, const UpdaterSettings& settings,
                                             const base::EnvLookup& env = base::process_env);

// The native update feed's address for `channel`, asking for the feed format of the build
// settings (the one the configuration's updater endpoint names); "stable" and names that break
// the rule ask for no channel at all.
std::string feed_url(std::string_view channel, std::string_view release_base_url = build_settings::release_base_url);

// The updater_settings_get command: the settings as saved now.
UpdaterSettings updater_settings_get(const std::filesystem::path& data_home,
                                     const base::EnvLookup& env = base::process_env);

// Told the new liveUpdates value after it was saved. The caller passes the live runtime's
// set_enabled when the runtime exists; this module stays free of the live side.
using LiveUpdatesChanged = std::function<void(bool enabled)>;

// The updater_settings_set command. Each given value is saved on its own from a fresh read
// (autoUpdate first); a failed write ends the change with the write's message, leaving an
// earlier saved change in place. Neither value given writes nothing. The channel is never
// changed here, though a rewrite turns an invalid one into "stable".
base::Result<UpdaterSettings> updater_settings_set(const std::filesystem::path& data_home,
                                                   std::optional<bool> auto_update, std::optional<bool> live_updates,
                                                   const LiveUpdatesChanged& live_updates_changed = {},
                                                   const base::EnvLookup& env = base::process_env);

}  // namespace update
