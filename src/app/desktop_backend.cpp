#include "app/desktop_backend.h"

#include <nlohmann/json.hpp>

#include "app/data_home.h"
#include "app/version.h"
#include "backend/sidecar_launch.h"

namespace app {

base::Status ensure_desktop_backend_started(const std::shared_ptr<backend::DesktopBackendState>& state,
                                            const AppContext& context) {
    return backend::ensure_desktop_backend_started_with(state, [&context](backend::DesktopBackendState& held) {
        const auto launch = backend::SidecarLaunch::from_this_process(context.workspace_root, data_home::home(),
                                                                      std::string(kAppVersion));
        return backend::spawn_desktop_backend_process(launch, held);
    });
}

base::Result<std::string> get_desktop_backend_endpoint(const std::shared_ptr<backend::DesktopBackendState>& state,
                                                       const AppContext& context) {
    if (auto started = ensure_desktop_backend_started(state, context); !started) {
        return base::fail(started.error());
    }
    return backend::wait_for_desktop_backend_endpoint(*state, backend::kEndpointTimeout);
}

std::string launch_secret_script(const std::string& secret) {
    return "window.__DRAVENMILL_HUB_LAUNCH_SECRET__=" + nlohmann::json(secret).dump() + ";";
}

}  // namespace app
