#include "update/updater_settings.h"

#include <cstddef>
#include <utility>

#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/text.h"

namespace updater_feed {
namespace {

// Three short keys fit in far less; a larger file is not ours and reads as the defaults.
constexpr std::size_t max_settings_size = std::size_t{64} * 1024;

constexpr std::size_t max_channel_length = 16;

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::filesystem::path data_dir(const std::filesystem::path& data_home, const base::EnvLookup& env) {
    if (env) {
        if (const auto raw = env("TRELK_DATA_DIR"); raw && base::text::is_valid_utf8(*raw)) {
            const std::string_view trimmed = base::text::trim(*raw);
            if (!trimmed.empty()) {
                return std::filesystem::path(std::string(trimmed));
            }
        }
    }
    return data_home / "data";
}

std::filesystem::path settings_dir(const std::filesystem::path& data_home, const base::EnvLookup& env) {
    return data_dir(data_home, env) / "settings";
}

std::filesystem::path settings_path(const std::filesystem::path& data_home, const base::EnvLookup& env) {
    return settings_dir(data_home, env) / "updater.json";
}

bool is_valid_channel(std::string_view channel) {
    if (channel.empty() || channel.size() > max_channel_length || !is_lower_letter(channel.front())) {
        return false;
    }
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
    if (!is_valid_channel(settings->channel)) {
        settings->channel = UpdaterSettings{}.channel;
    }
    return std::move(*settings);
}

}  // namespace updater_feed
