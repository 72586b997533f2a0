/*
 * Loads, checks and saves the updater preferences, and builds the feed address from a channel
 * name. A read passes the size-limited file text through parse_settings and then the channel rule,
 * and falls back to defaults instead of reporting a failure. A write goes the other way, through
 * to_json and settings_text to write_settings_file, and does report failures. Nothing is cached
 * between calls, so a change is made by reading the file, altering one field and writing the whole
 * record back.
 */
#include "update/updater_settings.h"

#include <cstddef>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/text.h"

namespace update {
namespace {

// Three short keys fit in far less; a larger file is not ours and reads as the defaults.
constexpr std::size_t max_settings_size = std::size_t{64} * 1024;

// Counted in bytes, which equals characters here because the name rule admits ASCII only.
constexpr std::size_t max_channel_length = 16;

// A plain range test does not depend on the locale and accepts negative char values, unlike the C
// library's islower.
bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Saves the settings with one field changed, starting from a fresh read so a hand edit made since
// the last read is kept.
template <typename Change>
base::Result<UpdaterSettings> rewrite(const std::filesystem::path& data_home, const base::EnvLookup& env,
                                      Change change) {
    // When the file is missing or invalid this yields the defaults, so the write then produces a
    // complete file with the one change applied.
    UpdaterSettings settings = read_settings(data_home, env);
    change(settings);
    return write_settings(data_home, settings, env);
}

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& data_home, const base::EnvLookup& env) {
    return settings_dir(data_home, env) / "updater.json";
}

bool is_valid_channel(std::string_view channel) {
    // Emptiness is tested first because front() on an empty view is undefined.
    if (channel.empty() || channel.size() > max_channel_length || !is_lower_letter(channel.front())) {
        return false;
    }
    // "beta-2" passes, "beta_2" fails here at the underscore, and "2beta" has already failed on
    // its first character.
    for (const char c : channel.substr(1)) {
        if (!is_lower_letter(c) && !is_digit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

base::Result<UpdaterSettings> parse_settings(std::string_view text) {
    auto node = base::json::parse_strict(text);
    if (!node) {
        return base::fail(std::move(node.error()));
    }
    return base::json::decode_record(*node, "struct UpdaterSettings", [](base::json::RecordReader& r) {
        // The struct's own initialisers supply the fallbacks, so the default values are stated in
        // one place.
        const UpdaterSettings defaults;
        UpdaterSettings settings;
        settings.auto_update = r.optional_or<bool>("autoUpdate", defaults.auto_update);
        settings.channel = r.optional_or<std::string>("channel", defaults.channel);
        settings.live_updates = r.optional_or<bool>("liveUpdates", defaults.live_updates);
        return settings;
    });
}

UpdaterSettings read_settings(const std::filesystem::path& data_home, const base::EnvLookup& env) {
    auto text = base::read_file(settings_path(data_home, env), max_settings_size);
    if (!text) {
        return {};
    }
    auto settings = parse_settings(*text);
    if (!settings) {
        return {};
    }
    // Only the channel is reset, whereas a parse failure discards all three values. A file with
    // autoUpdate false and channel "Beta" gives false, "stable" and the default true for
    // live_updates.
    if (!is_valid_channel(settings->channel)) {
        settings->channel = UpdaterSettings{}.channel;
    }
    return std::move(*settings);
}

nlohmann::ordered_json to_json(const UpdaterSettings& settings) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["autoUpdate"] = settings.auto_update;
    json["channel"] = settings.channel;
    json["liveUpdates"] = settings.live_updates;
    return json;
}

std::string settings_text(const UpdaterSettings& settings) {
    return base::json::to_pretty(to_json(settings), base::json::TrailingNewline::no);
}

base::Result<UpdaterSettings> write_settings(const std::filesystem::path& data_home, const UpdaterSettings& settings,
                                             const base::EnvLookup& env) {
    // The record is saved as given; the channel rule is applied on reading, not here.
    if (auto written = write_settings_file(settings_path(data_home, env), settings_text(settings)); !written) {
        return base::fail(std::move(written.error()));
    }
    return settings;
}

std::string feed_url(std::string_view channel, std::string_view release_base_url) {
    // The base is joined as it stands, so one that ends in a slash would give a double slash
    // before "v1".
    std::string url(release_base_url);
    url += "/v1/releases/latest?format=";
    url += build_settings::native_feed_format;
    // The name rule admits no character that would need escaping in a query.
    if (channel != "stable" && is_valid_channel(channel)) {
        url += "&channel=";
        url += channel;
    }
    return url;
}

UpdaterSettings updater_settings_get(const std::filesystem::path& data_home, const base::EnvLookup& env) {
    return read_settings(data_home, env);
}

base::Result<UpdaterSettings> updater_settings_set(const std::filesystem::path& data_home,
                                                   std::optional<bool> auto_update, std::optional<bool> live_updates,
                                                   const LiveUpdatesChanged& live_updates_changed,
                                                   const base::EnvLookup& env) {
    // This read is the answer when neither value is given.
    UpdaterSettings result = read_settings(data_home, env);
    if (auto_update) {
        auto written = rewrite(data_home, env, [&](UpdaterSettings& s) { s.auto_update = *auto_update; });
        if (!written) {
            return written;
        }
        result = std::move(*written);
    }
    if (live_updates) {
        // The fresh read inside rewrite picks up the autoUpdate value saved just above, so the
        // second write does not undo the first.
        auto written = rewrite(data_home, env, [&](UpdaterSettings& s) { s.live_updates = *live_updates; });
        if (!written) {
            return written;
        }
        result = std::move(*written);
        // The callback defaults to an empty function, and calling that would throw. It runs after
        // a successful save even when the value equals the one saved before.
        if (live_updates_changed) {
            live_updates_changed(*live_updates);
        }
    }
    return result;
}

}  // namespace update
