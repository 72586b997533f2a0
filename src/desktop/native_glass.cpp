/*
 * Decides which material the window gets, stores the user's choice as a small JSON file, and
 * applies or clears the material through the WindowMaterial interface. decide_mode weighs the
 * environment's override against the saved choice and the screen's support; its result has to be
 * handed to read_status and set_glass, since nothing here remembers it. Trouble while reading the
 * setting ends in the default, whereas a failed write is returned to the caller.
 */
#include "desktop/native_glass.h"

#include <cstddef>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/text.h"
#include "base/settings_files.h"

namespace native_glass {
namespace {

// One boolean fits in far less; a larger file is not ours and reads as the default.
constexpr std::size_t kMaxSettingsSize = std::size_t{64} * 1024;

// The variable's value when it is set to UTF-8 text.
std::optional<std::string> text_variable(const base::EnvLookup& env, const char* name) {
    // An empty lookup is treated as an unset variable and is not called.
    if (!env) {
        return std::nullopt;
    }
    auto raw = env(name);
    if (!raw || !base::text::is_valid_utf8(*raw)) {
        return std::nullopt;
    }
    return raw;
}

// Serves both the sidebar mode and the fallback from glass; in either case a failure ends as a
// warning in the log.
void log_sidebar(const base::Status& applied) {
    if (applied) {
        base::log::info(kLogTarget, "applied the Sidebar material");
    } else {
        base::log::warn(kLogTarget, "vibrancy failed: {}", applied.error());
    }
}

}  // namespace

std::optional<Mode> parse_mode(std::string_view text) {
    if (!base::text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    const std::string word = base::text::ascii_lower(base::text::trim(text));
    if (word == "0" || word == "off" || word == "false") {
        return Mode::off;
    }
    if (word == "1" || word == "on" || word == "true" || word == "auto" || word == "glass") {
        return Mode::glass;
    }
    if (word == "sidebar" || word == "vibrancy") {
        return Mode::sidebar;
    }
    // An unknown word is not the same as off: it names no mode, so decide_mode goes on to the
    // setting and the screen's support.
    return std::nullopt;
}

std::optional<Mode> env_override(const base::EnvLookup& env) {
    const auto value = text_variable(env, kModeVariable);
    return value ? parse_mode(*value) : std::nullopt;
}

std::optional<bool> reduce_transparency_override(const base::EnvLookup& env) {
    const auto value = text_variable(env, kReduceTransparencyVariable);
    if (!value) {
        return std::nullopt;
    }
    const std::string_view word = base::text::trim(*value);
    // Unlike parse_mode this does not fold case, so "TRUE" gives false. That is still an answer,
    // while an unset variable gives none.
    return word == "true" || word == "on" || word == "1";
}

Mode decide_mode(std::optional<Mode> override_mode, bool enabled, bool supported) {
    // The override skips the support check as well: a forced glass is returned even when
    // `supported` is false. Without one, enabled but unsupported gives off.
    if (override_mode) {
        return *override_mode;
    }
    return enabled && supported ? Mode::glass : Mode::off;
}

std::filesystem::path settings_path(const std::filesystem::path& data_home, const base::EnvLookup& env) {
    return base::settings_files::settings_dir(data_home, env) / "native-glass.json";
}

std::string settings_text(const GlassSettings& settings) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["enabled"] = settings.enabled;
    return base::json::to_pretty(json, base::json::TrailingNewline::no);
}

bool read_enabled(const std::filesystem::path& data_home, const base::EnvLookup& env) {
    // Every fallback below takes its value from here, so the default is set in one place, the
    // GlassSettings struct.
    const GlassSettings defaults;
    auto text = base::read_file(settings_path(data_home, env), kMaxSettingsSize);
    if (!text) {
        return defaults.enabled;
    }
    auto node = base::json::parse_strict(*text);
    if (!node) {
        return defaults.enabled;
    }
    // A missing key and a value of the wrong type, such as {"enabled": 0}, both end in the
    // default; only a real false turns the material off.
    auto settings = base::json::decode_record(*node, "struct GlassSettings", [&](base::json::RecordReader& r) {
        return GlassSettings{.enabled = r.optional_or<bool>("enabled", defaults.enabled)};
    });
    return settings ? settings->enabled : defaults.enabled;
}

base::Status write_settings(const std::filesystem::path& data_home, const GlassSettings& settings,
                            const base::EnvLookup& env) {
    // Uses the same settings_path as read_enabled, so both need the same data home and environment
    // for a saved choice to be found again.
    return base::settings_files::write_settings_file(settings_path(data_home, env), settings_text(settings));
}

// The JSON library finds this function through its argument's namespace, so it has to stay beside
// GlassStatus.
void to_json(nlohmann::ordered_json& json, const GlassStatus& status) {
    json = nlohmann::ordered_json::object();
    json["supported"] = status.supported;
    json["enabled"] = status.enabled;
    json["active"] = status.active;
    json["envOverride"] = status.env_override;
}

GlassStatus read_status(Mode mode, bool supported, const std::filesystem::path& data_home,
                        const base::EnvLookup& env) {
    // `enabled` and `active` can differ: the setting is read now, while the mode was decided
    // earlier. After the user saves "off", `active` stays true for as long as the caller passes
    // the old mode.
    return GlassStatus{
        .supported = supported,
        .enabled = read_enabled(data_home, env),
        .active = mode != Mode::off,
        .env_override = env_override(env).has_value(),
    };
}

std::string page_script(bool reduce_transparency) {
    const std::string reduce = reduce_transparency ? "true" : "false";
    // Only the words true and false are inserted, so no text needs JavaScript escaping. If the
    // document element is not there yet, apply returns false and is tried once more at the next
    // readystatechange. Running the script again with false removes the reduce-transparency mark,
    // so it serves later changes as well as the first load.
    return "(function () {\n"
           "  var state = { active: true, reduceTransparency: " + reduce + " };\n"
           "  window.__KESTROVA_NATIVE_GLASS__ = state;\n"
           "  var apply = function () {\n"
           "    var root = document.documentElement;\n"
           "    if (!root) { return false; }\n"
           "    root.setAttribute('data-dm-native-glass', 'on');\n"
           "    if (state.reduceTransparency) { root.setAttribute('data-dm-reduce-transparency', 'on'); }\n"
           "    else { root.removeAttribute('data-dm-reduce-transparency'); }\n"
           "    return true;\n"
           "  };\n"
           "  if (!apply()) { document.addEventListener('readystatechange', apply, { once: true }); }\n"
           "  window.dispatchEvent(new Event('kestrova-native-glass-change'));\n"
           "})();";
}

void set_glass(WindowMaterial& material, Mode mode, bool enabled) {
    // Both are cleared whatever the mode, because an earlier call for glass may have ended in the
    // sidebar material. This comes before the `enabled` test, so a false value leaves the window
    // with neither.
    material.clear_glass();
    material.clear_vibrancy();
    if (!enabled) {
        base::log::info(kLogTarget, "cleared (reduce transparency)");
        return;
    }
    if (mode == Mode::sidebar) {
        log_sidebar(material.apply_sidebar());
        return;
    }
    // Every mode except sidebar gets here, including off, so a caller must not pass off and expect
    // a bare window.
    auto glass = material.apply_glass();
    if (glass) {
        base::log::info(kLogTarget, "applied Liquid Glass");
    } else if (glass.error().kind == GlassFailure::Kind::unsupported_by_system) {
        // Only a system without glass gets the fallback. Any other failure leaves the window with
        // no material, since both were cleared above.
        log_sidebar(material.apply_sidebar());
    } else {
        base::log::warn(kLogTarget, "liquid glass failed: {}", glass.error().message);
    }
}

Theme theme_from(const std::optional<std::string>& theme) {
    // An empty optional equals no text, so it needs no check of its own and falls through to the
    // system theme. Case matters: "Dark" follows the system too.
    if (theme == "light") {
        return Theme::light;
    }
    if (theme == "dark") {
        return Theme::dark;
    }
    return Theme::system;
}

}  // namespace native_glass
