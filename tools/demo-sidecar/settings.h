#pragma once
// What the demo sidecar learns from its environment: the values its parent hands it and the
// knobs that tests and benchmarks turn.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace demo_sidecar {

struct Settings {
    std::optional<pid_t> parent_pid;            // KESTROVA_PARENT_PID, when it is a valid pid
    std::optional<std::string> parent_pid_text; // as given, for the startup line
    std::optional<std::string> native_version;  // KESTROVA_NATIVE_VERSION
    std::optional<std::string> live_build;      // KESTROVA_LIVE_BUILD
    std::optional<std::string> home;            // KESTROVA_HOME
    std::optional<std::string> data_dir;        // TRELK_DATA_DIR
    // DRAVENMILL_HUB_LAUNCH_SECRET. Never printed or logged; only whether it is set.
    std::optional<std::string> launch_secret;

    std::uint64_t ready_delay_ms = 0;          // DEMO_SIDECAR_READY_DELAY_MS
    std::uint64_t core_delay_ms = 0;           // DEMO_SIDECAR_CORE_DELAY_MS
    std::uint64_t stderr_bytes_per_second = 0; // DEMO_SIDECAR_STDERR_BYTES_PER_SECOND
};

// Reads the settings from the process environment. A knob that is not a whole number keeps its
// default; its name is added to `warnings` so the caller can say so.
Settings read_settings(std::string& warnings);

// The one line the sidecar prints on stderr at startup. It names the secret only as set/unset.
std::string describe(const Settings& settings);

} // namespace demo_sidecar
