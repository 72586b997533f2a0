/*
 * Binds the sidecar's supervisor to this process: the decision to start is left to the supervisor,
 * which gets a callback that builds the launch and spawns the child.
 */
#include "app/desktop_backend.h"

#include <nlohmann/json.hpp>

#include "app/version.h"
#include "backend/sidecar_launch.h"

namespace app {

base::Status ensure_desktop_backend_started(const std::shared_ptr<backend::DesktopBackendState>& state,
                                            const LaunchContext& context, const std::filesystem::path& data_home) {
    return backend::ensure_desktop_backend_started_with(state, [&](backend::DesktopBackendState& held) {
        const auto launch = backend::SidecarLaunch::from_this_process(context.workspace_root, data_home,
                                                                      std::string(kAppVersion));
        return backend::spawn_desktop_backend_process(launch, held);
    });
}

std::string launch_secret_script(const std::string& secret) {
    // JSON encoding adds the quotes and escapes what would end the literal: a"b becomes "a\"b".
    // Bytes that are not UTF-8 make dump throw.
    return "window.__DRAVENMILL_HUB_LAUNCH_SECRET__=" + nlohmann::json(secret).dump() + ";";
}

}  // namespace app
