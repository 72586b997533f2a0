#pragma once
// The live build this run uses, and the live runtime that watches it: chosen once at setup.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/live_recovery.h"
#include "backend/live_link.h"
#include "base/process_environment.h"
#include "live/live_runtime.h"
#include "live/live_ui.h"

namespace app {

// Whether live builds may run: not turned off by KESTROVA_DISABLE_LIVE_UPDATES ("1", blanks
// around it allowed), no TRELK_CODE_SIDECAR_BIN at all (even empty), and an updater key.
bool live_selection_allowed(const base::EnvLookup& env, const std::optional<std::string>& pubkey);

struct LiveStartInputs {
    std::filesystem::path data_home;
    std::string app_version;
    std::optional<std::string> pubkey;
    // The slot the pages are served from; filled when a live build is chosen.
    std::shared_ptr<live_assets::LiveUiSlot> ui_slot;
    base::EnvLookup env = base::process_env;
};

// Chooses the live build (when allowed), puts its interface into the slot, and builds the
// runtime with its initial status.
std::shared_ptr<live_runtime::LiveRuntime> start_live_runtime(const LiveStartInputs& inputs);

// The runtime as the setup step drives it.
std::shared_ptr<LiveRuntimeControl> live_runtime_control(std::shared_ptr<live_runtime::LiveRuntime> runtime);

// The runtime as the sidecar's supervisor sees it.
std::shared_ptr<backend::LiveRuntimeLink> live_runtime_link(std::shared_ptr<live_runtime::LiveRuntime> runtime);

}  // namespace app
