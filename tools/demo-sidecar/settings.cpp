/*
 * Gathers environment variables into one Settings value and renders that value as a line of text.
 * Text variables are copied as given, with unset kept apart from empty, while the pid and the
 * numeric knobs must parse as whole numbers. A knob that fails to parse is reported by name
 * through the caller's string and does not stop the read.
 */
#include "settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace demo_sidecar {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "250" gives 250, but for "250ms" parsing stops at
    // the m and the result is nullopt. A value too large for Number comes back as an error, not
    // wrapped.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void read_knob(const char* name, std::uint64_t& target, std::string& warnings) {
    const auto text = variable(name);
    // An empty variable counts as unset here: the default stays and no warning is added.
    if (!text || text->empty()) {
        return;
    }
    if (const auto value = whole_number<std::uint64_t>(*text)) {
        target = *value;
        return;
    }
    // The separator depends on text already present, so names from successive calls join up as "A,
    // B".
    warnings += warnings.empty() ? "" : ", ";
    warnings += name;
}

std::string shown(const std::optional<std::string>& value) {
    return value ? '"' + *value + '"' : std::string("(unset)");
}

} // namespace

Settings read_settings(std::string& warnings) {
    Settings settings;
    // The text is stored before parsing, so describe can show a value that was refused as a pid.
    settings.parent_pid_text = variable("KESTROVA_PARENT_PID");
    if (settings.parent_pid_text) {
        // pid 0 and negative values would make kill(2) address process groups, never one
        // parent, so they are ignored.
        const auto pid = whole_number<pid_t>(*settings.parent_pid_text);
        if (pid && *pid > 0) {
            settings.parent_pid = *pid;
        }
    }
    settings.native_version = variable("KESTROVA_NATIVE_VERSION");
    settings.live_build = variable("KESTROVA_LIVE_BUILD");
    settings.home = variable("KESTROVA_HOME");
    settings.data_dir = variable("TRELK_DATA_DIR");
    settings.launch_secret = variable("DRAVENMILL_HUB_LAUNCH_SECRET");
    // An empty secret cannot be presented as a bearer token, so it means "no secret".
    if (settings.launch_secret && settings.launch_secret->empty()) {
        settings.launch_secret.reset();
    }
    read_knob("DEMO_SIDECAR_READY_DELAY_MS", settings.ready_delay_ms, warnings);
    read_knob("DEMO_SIDECAR_CORE_DELAY_MS", settings.core_delay_ms, warnings);
    read_knob("DEMO_SIDECAR_STDERR_BYTES_PER_SECOND", settings.stderr_bytes_per_second, warnings);
    return settings;
}

std::string describe(const Settings& settings) {
    return "demo sidecar: starting; parent pid " + shown(settings.parent_pid_text) +
           ", native version " + shown(settings.native_version) + ", live build " +
           shown(settings.live_build) + ", home " + shown(settings.home) + ", data dir " +
           shown(settings.data_dir) + ", launch secret " +
           (settings.launch_secret ? "set" : "unset");
}

} // namespace demo_sidecar
