#pragma once
// The main window's material: a translucent backdrop behind the web content (glass, with a
// blur where the compositor offers one, or the plainer sidebar material). Whether and which
// material is used is decided once per process from the environment, the user's setting and
// what the screen can do; the material is removed while the desktop asks for reduced
// transparency, and the page is told about both through a script.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/process_environment.h"
#include "base/result.h"
#include "shell/app_pages.h"
#include "shell/window.h"

namespace native_glass {

enum class Mode { off, glass, sidebar };

inline constexpr std::string_view kLogTarget = "native-glass";
inline constexpr const char* kModeVariable = "KESTROVA_NATIVE_GLASS";
inline constexpr const char* kReduceTransparencyVariable = "KESTROVA_NATIVE_GLASS_REDUCE_TRANSPARENCY";

// The mode a value of KESTROVA_NATIVE_GLASS names, trimmed and compared without regard to ASCII
// case: "0"/"off"/"false", "1"/"on"/"true"/"auto"/"glass", "sidebar"/"vibrancy". Anything else,
// the empty value and bytes that are not UTF-8 name none.
std::optional<Mode> parse_mode(std::string_view text);

// The mode KESTROVA_NATIVE_GLASS forces, when it is set to a value parse_mode knows.
std::optional<Mode> env_override(const base::EnvLookup& env = base::process_env);

// What KESTROVA_NATIVE_GLASS_REDUCE_TRANSPARENCY says, when it is set to UTF-8 text: trimmed,
// exactly "true", "on" or "1" mean reduce; any other value means do not.
std::optional<bool> reduce_transparency_override(const base::EnvLookup& env = base::process_env);

// The mode from its three inputs: the override wins; else glass when the user wants the
// material and the screen can show it, else off. The sidebar mode only comes from the override.
Mode decide_mode(std::optional<Mode> override_mode, bool enabled, bool supported);

// ---- The user's setting ----

struct GlassSettings {
    bool enabled = true;
};

// `<data dir>/settings/native-glass.json`, beside the updater's settings.
std::filesystem::path settings_path(const std::filesystem::path& data_home,
                                    const base::EnvLookup& env = base::process_env);

// The file's exact bytes: `{\n  "enabled": true\n}`, no newline at the end.
std::string settings_text(const GlassSettings& settings);

// The saved choice: true when the file is missing, unreadable, not JSON or holds `enabled` as
// anything but a boolean; other keys are ignored.
bool read_enabled(const std::filesystem::path& data_home, const base::EnvLookup& env = base::process_env);

// Creates the settings folder as needed and replaces the file through its ".tmp" sibling.
// Fails with "failed creating {folder}: {error}" or "failed writing {file}: {error}", naming the
// ".tmp" file when writing it failed and the settings file when the rename did.
base::Status write_settings(const std::filesystem::path& data_home, const GlassSettings& settings,
                            const base::EnvLookup& env = base::process_env);

// ---- What the page is told ----

struct GlassStatus {
    bool supported = false;     // the screen can show a translucent window
    bool enabled = true;        // the saved setting, read now
    bool active = false;        // this process's mode is not off
    bool env_override = false;  // KESTROVA_NATIVE_GLASS names a mode

    friend bool operator==(const GlassStatus&, const GlassStatus&) = default;
};

// {"supported", "enabled", "active", "envOverride"} in that order.
void to_json(nlohmann::ordered_json& json, const GlassStatus& status);

// The status from a fresh read of the setting and the environment.
GlassStatus read_status(Mode mode, bool supported, const std::filesystem::path& data_home,
                        const base::EnvLookup& env = base::process_env);

// One statement for the main web view: sets window.__KESTROVA_NATIVE_GLASS__, marks the
// document element with "data-dm-native-glass" (and "data-dm-reduce-transparency" while
// transparency is reduced), once the element exists, and dispatches
// "kestrova-native-glass-change" on the window.
std::string page_script(bool reduce_transparency);

// ---- Applying the material ----

// Why applying the glass material did not work.
struct GlassFailure {
    enum class Kind { unsupported_by_system, other };
    Kind kind = Kind::other;
    std::string message;
};

// The material effects of one window, as the desktop provides them. Main thread.
class WindowMaterial {
public:
    virtual ~WindowMaterial() = default;
    virtual void clear_glass() = 0;
    virtual void clear_vibrancy() = 0;
    virtual base::Status apply_sidebar() = 0;
    virtual std::expected<void, GlassFailure> apply_glass() = 0;
};

// Clears whatever material the window has, then (when `enabled`) applies the mode's material,
// falling back from glass to the sidebar material where the system cannot show glass. Every
// outcome is logged under "native-glass"; nothing is reported. `mode` is glass or sidebar.
void set_glass(WindowMaterial& material, Mode mode, bool enabled);

// The appearance the page asks the main window for while the material is in use.
enum class Theme { light, dark, system };
// "light" and "dark" name theirs; anything else, or nothing, follows the desktop.
Theme theme_from(const std::optional<std::string>& theme);

// ---- Watching reduced transparency ----

// The last seen reduce-transparency value: a change reaches `changed` once, whichever thread
// reports it, and a report of the value already seen does nothing.
class ReduceTransparencyWatch {
public:
    ReduceTransparencyWatch(bool initial, std::function<void(bool)> changed)
        : last_(initial), changed_(std::move(changed)) {}

    void report(bool value) {
        if (last_.exchange(value) != value) {
            changed_(value);
        }
    }

private:
    std::atomic<bool> last_;
    std::function<void(bool)> changed_;
};

}  // namespace native_glass
