#pragma once
// What the sidecar supervisor needs of the live runtime (the signed live builds that can replace
// the bundled sidecar): the active build's sidecar, and where to report its readiness or its
// failure. The live runtime implements this and is handed to the sidecar's state when that is
// made; without one the supervisor runs the bundled sidecar and reports nothing.

#include <filesystem>
#include <optional>
#include <string>

namespace backend {

// The sidecar of the active live build.
struct LiveSidecar {
    std::string build;                                // handed over as KESTROVA_LIVE_BUILD
    std::filesystem::path executable;                 // not checked for existence here
    std::optional<std::filesystem::path> runtime_dir; // handed over as KESTROVA_RUNTIME_DIR
};

// Every call may come while the supervisor holds the sidecar's process slot, so none may wait
// for that slot: implementations take only their own locks.
class LiveRuntimeLink {
public:
    LiveRuntimeLink() = default;
    LiveRuntimeLink(const LiveRuntimeLink&) = delete;
    LiveRuntimeLink& operator=(const LiveRuntimeLink&) = delete;
    virtual ~LiveRuntimeLink() = default;

    // The active live build's sidecar; none while the bundled one is to run.
    virtual std::optional<LiveSidecar> sidecar() = 0;
    // The sidecar of live build `build` reported its core ready.
    virtual void sidecar_ready(const std::string& build) = 0;
    // The bundled sidecar reported its core ready.
    virtual void bundled_sidecar_ready() = 0;
    // The sidecar of `build` failed (`reason` says how). Returns at once: the rollback it leads
    // to runs on a thread of its own, and takes the process slot only after the caller let go.
    virtual void sidecar_failed(std::string build, std::string reason) = 0;
};

}  // namespace backend
