/*
 * Decides at start-up whether a live build runs and builds the LiveRuntime around that choice.
 * start_live_runtime goes from permission through selection to the interface slot and the initial
 * status, then hands all of it to the runtime. Two adapters wrap that runtime for its users:
 * RuntimeControl for the setup step and the watchdog, SupervisorLink for the sidecar's supervisor.
 * They hold the same shared pointer, so both act on one state.
 */
#include "app/live_setup.h"

#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "live/compatibility.h"
#include "live/live_state.h"
#include "live/selection.h"
#include "update/updater_settings.h"

namespace app {
namespace {

// Forwards each call unchanged and keeps the runtime alive for as long as the control exists.
class RuntimeControl final : public LiveRuntimeControl {
public:
    explicit RuntimeControl(std::shared_ptr<live_runtime::LiveRuntime> runtime) : runtime_(std::move(runtime)) {}

    std::optional<std::string> active_build() const override { return runtime_->active_build(); }
    bool ui_ready() const override { return runtime_->ui_ready(); }
    bool rollback(const std::string& build, const std::string& reason) override {
        return runtime_->rollback(build, reason);
    }
    void set_on_rollback(std::function<void()> hook) override { runtime_->set_on_rollback(std::move(hook)); }

private:
    std::shared_ptr<live_runtime::LiveRuntime> runtime_;
};

// The supervisor's view of the runtime: the sidecar to launch and where to report on it.
class SupervisorLink final : public backend::LiveRuntimeLink {
public:
    explicit SupervisorLink(std::shared_ptr<live_runtime::LiveRuntime> runtime) : runtime_(std::move(runtime)) {}

    std::optional<backend::LiveSidecar> sidecar() override {
        // The runtime's sidecar type is turned into the backend's own here, field by field; a
        // field added to one has to be carried over by hand. No live sidecar is passed on as
        // nullopt.
        auto sidecar = runtime_->sidecar();
        if (!sidecar) {
            return std::nullopt;
        }
        return backend::LiveSidecar{.build = std::move(sidecar->build),
                                    .executable = std::move(sidecar->executable),
                                    .runtime_dir = std::move(sidecar->runtime_dir)};
    }
    void sidecar_ready(const std::string& build) override { runtime_->sidecar_ready(build); }
    void bundled_sidecar_ready() override { runtime_->bundled_sidecar_ready(); }
    void sidecar_failed(std::string build, std::string reason) override {
        runtime_->sidecar_failed(std::move(build), std::move(reason));
    }

private:
    std::shared_ptr<live_runtime::LiveRuntime> runtime_;
};

}  // namespace

bool live_selection_allowed(const base::EnvLookup& env, const std::optional<std::string>& pubkey) {
    // Only "1" after trimming turns live builds off: " 1 " does, "0", "true" or an empty value
    // does not.
    if (const auto disabled = env("KESTROVA_DISABLE_LIVE_UPDATES"); disabled && base::text::trim(*disabled) == "1") {
        return false;
    }
    return !env("TRELK_CODE_SIDECAR_BIN").has_value() && pubkey.has_value();
}

std::shared_ptr<live_runtime::LiveRuntime> start_live_runtime(const LiveStartInputs& inputs) {
    const std::filesystem::path root = live_update::live_root(inputs.data_home);
    const live_update::NativeInfo native = live_update::NativeInfo::current(inputs.app_version);
    const bool supported = live_selection_allowed(inputs.env, inputs.pubkey);

    std::optional<live_update::ActiveLive> active;
    std::optional<std::string> note;
    if (supported) {
        // The key can be dereferenced because live_selection_allowed returns true only when one is
        // present; a change to that rule must keep this true.
        live_update::LaunchSelection selection = live_update::select_at_launch(root, *inputs.pubkey, native);
        if (selection.active) {
            active = std::move(selection.active);
            base::log::info("live-update", "using live build {}", active->build);
            // Filled from the same selection the runtime receives below, so the interface served
            // and the active build agree.
            inputs.ui_slot->set(live_assets::LiveUi{
                .build = active->build,
                .dir = active->dir / "ui",
                .files = active->ui_files(),
            });
        } else if (const auto* bundle = selection.choice.if_bundle(); bundle && bundle->note) {
            // The note comes with a fall back on the bundled build; it goes into the status as
            // well as the log.
            note = bundle->note;
            base::log::warn("live-update", "{}", *note);
        }
    }

    // Settings and state are read even when live builds are not allowed, so the status still
    // reports them.
    const auto settings = update::read_settings(inputs.data_home, inputs.env);
    // Must be complete before the return below, which moves active away: the build's name is
    // copied out here. The state file is loaded after the selection, so pending is what the
    // selection left there.
    live_runtime::StatusStart start{
        .supported = supported,
        .live_updates_enabled = settings.live_updates,
        .active_build = active ? std::optional<std::string>(active->build) : std::nullopt,
        .pending_build = live_update::LiveState::load(root).pending,
        .note = note,
    };
    return std::make_shared<live_runtime::LiveRuntime>(live_runtime::LiveRuntimeOptions{
        .root = root,
        .native = native,
        .pubkey = inputs.pubkey,
        .active = std::move(active),
        .ui_slot = inputs.ui_slot,
        .supported = supported,
        .status = live_runtime::initial_status(native, start),
    });
}

std::shared_ptr<LiveRuntimeControl> live_runtime_control(std::shared_ptr<live_runtime::LiveRuntime> runtime) {
    // Null in gives null out, because the adapter's methods use their pointer unchecked; callers
    // have to test the result.
    if (!runtime) {
        return nullptr;
    }
    return std::make_shared<RuntimeControl>(std::move(runtime));
}

std::shared_ptr<backend::LiveRuntimeLink> live_runtime_link(std::shared_ptr<live_runtime::LiveRuntime> runtime) {
    // The same rule as for the control: SupervisorLink is never built around a null runtime.
    if (!runtime) {
        return nullptr;
    }
    return std::make_shared<SupervisorLink>(std::move(runtime));
}

}  // namespace app
