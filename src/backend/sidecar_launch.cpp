/*
 * Prepares and spawns one sidecar process. spawn_desktop_backend_process() drives the rest: it
 * picks the live build's executable or falls back to the override and bundle candidates, layers
 * variables over a copy of the program's environment, adds a launch secret if none was inherited,
 * and starts the child with its output piped. The live build and a new secret go into the shared
 * state before the spawn, so they are recorded even when a later step fails. Errors are returned
 * to the caller, which counts the failure for the restart back-off.
 */
#include "backend/sidecar_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace backend {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOverrideVariable = "TRELK_CODE_SIDECAR_BIN";
constexpr std::string_view kSecretVariable = "DRAVENMILL_HUB_LAUNCH_SECRET";
constexpr std::size_t kSecretBytes = 32;

// The folder above `path`; none at the root or for a bare name.
std::optional<fs::path> parent_of(const fs::path& path) {
    // False for the root as well as for an empty path; without this check the root would come back
    // as its own parent.
    if (!path.has_relative_path()) {
        return std::nullopt;
    }
    fs::path parent = path.parent_path();
    if (parent.empty()) {
        return std::nullopt;
    }
    return parent;
}

// The entry exists, symbolic links followed; any kind of entry counts.
bool entry_exists(const fs::path& path) {
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    std::error_code error;
    return fs::exists(path, error);
}

std::string text_of(const fs::path& path) { return base::text::from_utf8_lossy(path.native()); }

// The live build's sidecar, when one is active, its executable exists and no override asks
// for another.
std::optional<LiveSidecar> usable_live_sidecar(const SidecarLaunch& launch, const DesktopBackendState& state) {
    // The variable's presence alone rules out the live build, even when its value is blank.
    if (launch.environment.contains(kOverrideVariable)) {
        return std::nullopt;
    }
    auto runtime = state.live_runtime();
    if (!runtime) {
        return std::nullopt;
    }
    auto sidecar = runtime->sidecar();
    if (!sidecar || !entry_exists(sidecar->executable)) {
        return std::nullopt;
    }
    return sidecar;
}

// Reads exactly `size` bytes, or fails with the reason.
base::Status read_exactly(const fs::path& path, unsigned char* into, std::size_t size) {
    base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return base::fail(base::os_error_text(errno));
    }
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on from the offset reached;
    // an interrupted call is simply repeated.
    while (got < size) {
        const ssize_t n = ::read(file.get(), into + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return base::fail(base::os_error_text(errno));
        }
        // End of file before `size` bytes is a failure, so a caller never goes on with a partly
        // filled buffer.
        if (n == 0) {
            return base::fail(fmt::format("only {} of {} bytes could be read", got, size));
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

// The paths all derive from data_home: for /srv/k the settings path becomes
// /srv/k/data/settings/trelk_mcp_settings.json.
void add_environment_defaults(base::ProcessEnvironment& command, const fs::path& data_home) {
    const fs::path data = data_home / "data";
    const std::string home = text_of(data_home);
    command.set_default("KESTROVA_HOME", home);
    command.set_default("DRAVENMILL_HOME", home);
    command.set_default("TRELK_DIR", home);
    command.set_default("TRELK_DATA_DIR", text_of(data));
    command.set_default("TRELK_MCP_SETTINGS_PATH", text_of(data / "settings" / "trelk_mcp_settings.json"));
    command.set_default("TRELK_HUB_PORT", "25480");
    command.set_default("TRELK_HUB_DISCOVERY_PATH", text_of(data / "locks" / "hub" / "dravenmill.json"));
    command.set_default("TRELK_SIDECAR_PORT", "3226");
}

}  // namespace

// An empty path is treated like a failed lookup, so callers need only test the optional.
std::optional<fs::path> current_executable_path() {
    auto path = base::current_executable_path();
    if (!path || path->empty()) {
        return std::nullopt;
    }
    return std::move(*path);
}

SidecarLaunch SidecarLaunch::from_this_process(std::string workspace_root, fs::path data_home,
                                               std::string native_version) {
    return SidecarLaunch{
        .workspace_root = std::move(workspace_root),
        .data_home = std::move(data_home),
        .native_version = std::move(native_version),
        .environment = base::ProcessEnvironment::current(),
        .executable = current_executable_path(),
        .random_device = "/dev/urandom",
        .parent_pid = ::getpid(),
    };
}

// Goes up two levels: /opt/app/bin/program gives /opt/app/Resources. The folder's existence is not
// checked.
std::optional<fs::path> resources_folder(const std::optional<fs::path>& executable) {
    if (!executable) {
        return std::nullopt;
    }
    auto folder = parent_of(*executable);
    auto grandparent = folder ? parent_of(*folder) : std::nullopt;
    if (!grandparent) {
        return std::nullopt;
    }
    return *grandparent / "Resources";
}

// Collects candidates in order of preference and returns the first that exists. An override whose
// path is absent does not fail the start: the search goes on to the bundle.
base::Result<fs::path> resolve_desktop_backend_binary_path(const SidecarLaunch& launch) {
    std::vector<fs::path> candidates;
    // A value that is not valid UTF-8, or is blank after trimming, adds no candidate.
    if (auto value = launch.environment.get(kOverrideVariable); value && base::text::is_valid_utf8(*value)) {
        const std::string_view trimmed = base::text::trim(*value);
        if (!trimmed.empty()) {
            // A relative override is taken from the program's folder at this moment, never
            // looked up on PATH, and stays the same path once the child runs elsewhere.
            std::error_code error;
            fs::path absolute = fs::absolute(fs::path(trimmed), error);
            candidates.push_back(error ? fs::path(trimmed) : std::move(absolute));
        }
    }
    const auto folder = launch.executable ? parent_of(*launch.executable) : std::nullopt;
    const auto resources = resources_folder(launch.executable);
    // The name is the outer loop, so the short name in the resources folder comes before the
    // target-specific name beside the program.
    for (const std::string_view name : {kSidecarName, kSidecarTargetName}) {
        if (folder) {
            candidates.push_back(*folder / name);
        }
        if (resources) {
            candidates.push_back(*resources / name);
        }
    }
    for (fs::path& candidate : candidates) {
        // Only existence is tested; an entry that cannot be executed is still chosen and shows up
        // as a spawn error.
        if (entry_exists(candidate)) {
            return std::move(candidate);
        }
    }
    return base::fail(fmt::format("desktop backend sidecar not found in the app bundle (next to {} or in {})",
                                  launch.executable ? text_of(*launch.executable) : std::string(),
                                  resources ? text_of(*resources) : std::string()));
}

base::Result<std::string> fresh_hub_launch_secret(const fs::path& random_device) {
    std::array<unsigned char, kSecretBytes> bytes{};
    if (auto read = read_exactly(random_device, bytes.data(), bytes.size()); !read) {
        return base::fail("could not make the desktop backend launch secret: the system random device "
                          "could not be read (" + read.error() + ")");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string secret;
    secret.reserve(2 * kSecretBytes);
    // Each byte gives two digits, high half first: 0xa7 becomes "a7", and 0x05 keeps its leading
    // zero as "05", so the length is fixed at 64.
    for (const unsigned char byte : bytes) {
        secret.push_back(kDigits[byte >> 4]);
        secret.push_back(kDigits[byte & 0x0f]);
    }
    return secret;
}

base::Result<base::Child> spawn_desktop_backend_process(const SidecarLaunch& launch, DesktopBackendState& state) {
    const auto resources = resources_folder(launch.executable);
    const auto live = usable_live_sidecar(launch, state);
    // Set on every attempt, also to none, so an earlier attempt's build cannot linger. The
    // supervisor reads it after the spawn as the build that ready lines must report.
    state.live_build.set(live ? std::optional<std::string>(live->build) : std::nullopt);

    fs::path program;
    if (live) {
        program = live->executable;
    } else {
        auto resolved = resolve_desktop_backend_binary_path(launch);
        if (!resolved) {
            return base::fail(resolved.error());
        }
        program = std::move(*resolved);
    }

    // A copy, so what is added for this child does not leak into the next attempt's environment.
    base::ProcessEnvironment command = launch.environment;
    if (resources) {
        command.set_default("DRAVENMILL_RESOURCES_DIR", text_of(*resources));
    }
    if (live) {
        command.set("KESTROVA_LIVE_BUILD", live->build);
        if (live->runtime_dir) {
            command.set("KESTROVA_RUNTIME_DIR", text_of(*live->runtime_dir));
        }
    }

    // Built from paths only, and written before the secret is made. It goes out even if the spawn
    // then fails, which shows what was tried.
    const std::string launch_line =
        fmt::format("desktop backend runtime: sidecar={} cwd={} resources={}", text_of(program),
                    launch.workspace_root, resources ? text_of(*resources) : std::string());
    std::fprintf(stderr, "%s\n", launch_line.c_str());
    base::log::info("desktop-backend", "{}", launch_line);

    add_environment_defaults(command, launch.data_home);

    // A secret already in the program's environment reaches the child through the copy; nothing is
    // generated or published for it here.
    if (!launch.environment.contains(kSecretVariable)) {
        auto secret = fresh_hub_launch_secret(launch.random_device);
        if (!secret) {
            return base::fail(secret.error());
        }
        // Published before the child exists, so the state already holds the secret when the child
        // starts running.
        state.publish_launch_secret(*secret);
        command.set(kSecretVariable, *secret);
    }
    command.set("KESTROVA_PARENT_PID", std::to_string(launch.parent_pid));
    command.set("KESTROVA_NATIVE_VERSION", launch.native_version);

    // The supervisor relies on these options: it treats a missing output pipe as a failed start,
    // and SidecarProcess signals the group numbered after the child's pid, which needs
    // new_process_group. The program is given as a path and not searched for on PATH.
    auto child = base::try_spawn(base::SpawnOptions{
        .argv = {program.native()},
        .search_path = false,
        .environment = command.entries(),
        .working_directory = fs::path(launch.workspace_root),
        .stdin_mode = base::Stdio::null,
        .stdout_mode = base::Stdio::pipe,
        .stderr_mode = base::Stdio::pipe,
        .new_process_group = true,
    });
    if (!child) {
        return base::fail("failed to start desktop backend sidecar: " + base::os_error_text(child.error()));
    }
    return std::move(*child);
}

}  // namespace backend
