#pragma once
// Keeping the backend sidecar running. There is no supervisor loop: each demand for the sidecar
// calls ensure_desktop_backend_started_with, which does nothing while a process runs, notices
// one that ended, asks the restart policy, and otherwise starts a new process with three
// threads of its own: a standard-output reader for its ready lines, a standard-error reader
// that logs and keeps the tail, and for a live build's sidecar a readiness watchdog.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "backend/desktop_backend_state.h"
#include "base/process.h"
#include "base/result.h"

namespace backend {

// Starts one sidecar process with piped standard output and standard error (the launch of the
// program, or a stand-in in tests). Called with `state.child` held.
using SpawnOperation = std::function<base::Result<base::Child>(DesktopBackendState& state)>;

// Makes sure a sidecar runs, unless the state is shutting down. Fails with the restart
// policy's sentence while it holds starts back, or with the start's own failure.
base::Status ensure_desktop_backend_started_with(const std::shared_ptr<DesktopBackendState>& state,
                                                 const SpawnOperation& spawn);

// Waits until the sidecar publishes an endpoint, it ends, or `timeout` passes; woken by every
// change and looking again at least every 500 ms.
base::Result<std::string> wait_for_desktop_backend_endpoint(DesktopBackendState& state,
                                                            std::chrono::steady_clock::duration timeout);

inline constexpr std::chrono::seconds kEndpointTimeout{15};

// The page's endpoint command: a demand that the sidecar runs (`ensure_started`), then up to
// kEndpointTimeout of waiting for its endpoint. It blocks its thread while it waits.
base::Result<std::string> get_desktop_backend_endpoint(DesktopBackendState& state,
                                                       const std::function<base::Status()>& ensure_started);

}  // namespace backend
