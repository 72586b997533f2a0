#pragma once
// The sidecar's keep-alive as this program runs it: a thread that demands every 5 s that the
// sidecar runs, and ends once the sidecar is stopped for good. A restart that stops the sidecar
// and then cannot start the new program undoes the stop; start() then brings the thread back,
// unless it never ended.

#include <functional>
#include <memory>

#include "backend/desktop_backend_state.h"
#include "base/result.h"

namespace app {

class SidecarKeepAlive {
public:
    SidecarKeepAlive(std::shared_ptr<backend::DesktopBackendState> state, std::function<base::Status()> ensure);

    // Starts the thread unless it is running. Fails when no thread can be had. Any thread.
    base::Status start();
    // Whether the thread runs (or is about to end and notice a stop that was undone).
    bool running() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace app
