#pragma once
// Starting one backend sidecar process: which executable (the active live build's, the one
// TRELK_CODE_SIDECAR_BIN names, or the one shipped beside the program), in which folder, with
// which environment and launch secret. Whether a start is due is the supervisor's decision.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "backend/desktop_backend_state.h"
#include "base/process_environment.h"
#include "base/process.h"
#include "base/result.h"

namespace backend {

// Names of the bundled sidecar, tried in this order beside the program and in its resources.
inline constexpr std::string_view kSidecarName = "code-sidecar";
inline constexpr std::string_view kSidecarTargetName = "code-sidecar-x86_64-unknown-linux-gnu";

// What a start attempt reads of its surroundings; the program fills it from its own process
// (`from_this_process`), tests with whatever they need.
struct SidecarLaunch {
    std::string workspace_root;            // the sidecar's working directory
    std::filesystem::path data_home;
    std::string native_version;
    base::ProcessEnvironment environment;        // the program's own environment
    std::optional<std::filesystem::path> executable;  // the program's own executable
    std::filesystem::path random_device = "/dev/urandom";
    pid_t parent_pid = 0;

    static SidecarLaunch from_this_process(std::string workspace_root, std::filesystem::path data_home,
                                           std::string native_version);
};

// The program's own executable, when the system tells it.
std::optional<std::filesystem::path> current_executable_path();

// "Resources" beside the folder that holds the executable; none without a grandparent folder.
std::optional<std::filesystem::path> resources_folder(const std::optional<std::filesystem::path>& executable);

// The sidecar to run when no live build's is used: the override, then the bundle's candidates.
base::Result<std::filesystem::path> resolve_desktop_backend_binary_path(const SidecarLaunch& launch);

// A fresh launch secret: 32 bytes of the random device as 64 lower-case hex digits. Fails when
// the device cannot give them: a guessable secret is never made instead.
base::Result<std::string> fresh_hub_launch_secret(const std::filesystem::path& random_device);

// One start attempt. Records the live build and the launch secret in `state`, writes the
// launch line, and returns the child with piped standard output and standard error. The
// caller holds `state.child`.
base::Result<base::Child> spawn_desktop_backend_process(const SidecarLaunch& launch, DesktopBackendState& state);

}  // namespace backend
