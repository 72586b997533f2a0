// A live build from end to end in a real window: one launch's check downloads and stages a
// signed build from the release service, the next launch chooses it, the main window shows its
// page, its own sidecar runs, both halves confirm it healthy, and a rollback brings back the
// bundled interface.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/launch_context.h"
#include "app/live_setup.h"
#include "app/setup.h"
#include "config/access_grants.h"
#include "config/app_config.h"
#include "config/embedded_ui.h"
#include "live/live_assets.h"
#include "live/live_runtime.h"
#include "live/live_state.h"
#include "live/selection.h"
#include "release/sha256.h"
#include "live/ui_cache.h"
#include "shell/gtk/window_core.h"
#include "shell/state_registry.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/minisign_signer.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::call_js;
using support::wait_for_js;

constexpr char kBuild[] = "live-b";
constexpr char kAppVersion[] = "0.3.10";

// Tells the release service it has loaded as soon as its script runs.
constexpr char kLivePage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>live build B</title></head>
<body><p>live build B</p>
<script>
window.__LIVE_PAGE__ = { ready: 'pending' };
window.__CASEMENT__.invoke('live_update_ui_ready').then(
  function () { window.__LIVE_PAGE__.ready = 'sent'; },
  function (error) { window.__LIVE_PAGE__.ready = 'failed: ' + error; });
</script>
</body></html>
)";

// For the whole test: live builds are allowed (no sidecar override) and the data home is a
// private folder; both variables are put back afterwards.
class LiveEnvironment {
public:
    explicit LiveEnvironment(const fs::path& home)
        : saved_override_(saved("TRELK_CODE_SIDECAR_BIN")), saved_home_(saved("KESTROVA_HOME")) {
        ::unsetenv("TRELK_CODE_SIDECAR_BIN");
        ::setenv("KESTROVA_HOME", home.c_str(), 1);
    }
    ~LiveEnvironment() {
        restore("TRELK_CODE_SIDECAR_BIN", saved_override_);
        restore("KESTROVA_HOME", saved_home_);
    }
    LiveEnvironment(const LiveEnvironment&) = delete;
    LiveEnvironment& operator=(const LiveEnvironment&) = delete;

private:
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> saved_override_;
    std::optional<std::string> saved_home_;
};

std::string file_bytes(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

struct BuildPackage {
    std::string archive;
    live_update::SignedManifest manifest;
};

// Build B: the page above and a copy of the demo sidecar, fitting the running application.
BuildPackage make_build(const support::MinisignKeyPair& key, const live_update::NativeInfo& native) {
    const std::map<std::string, std::string> contents = {
        {"bin/sidecar", file_bytes(KESTROVA_DEMO_SIDECAR)},
        {"ui/index.html", kLivePage},
    };
    support::TarBuilder members;
    members.directory("./").directory("./bin/").directory("./ui/");
    for (const auto& [path, bytes] : contents) {
        members.file("./" + path, bytes, path == "bin/sidecar" ? 0755 : 0644);
    }
    BuildPackage package{.archive = members.tar_gz(), .manifest = {}};

    live_update::LivePayload payload = support::sample_live_payload(kBuild, 1);
    payload.platform = native.platform;
    payload.native_abi = native.abi;
    payload.commit_time = native.commit_time + 1;  // newer code than the bundle's
    payload.app_version = native.version;
    payload.sidecar = "bin/sidecar";
    support::set_file_digests(payload, contents);
    payload.sha256 = release::sha256_hex(package.archive);
    payload.size = package.archive.size();
    package.manifest = support::sign_live_manifest(key, payload);
    return package;
}

// The release service: its live feed for this application (the exact query the check sends)
// and B's package.
std::map<std::string, std::string> release_service(const BuildPackage& package, const live_update::NativeInfo& native) {
    nlohmann::ordered_json answer;
    answer["manifest"] = {{"payload", package.manifest.payload}, {"signature", package.manifest.signature}};
    return {
        {"/v1/releases/live?platform=" + native.platform + "&nativeVersion=" + native.version +
             "&abi=" + std::to_string(native.abi),
         answer.dump()},
        {"/download/live/" + native.platform + "/" + kBuild, package.archive},
    };
}

app::Program program_for_test(shell::Application& app, const std::string& workspace,
                              std::shared_ptr<live_assets::LiveUiSlot> slot,
                              std::shared_ptr<live_runtime::LiveRuntime> live) {
    app::Program program;
    program.config = &config::app_config();
    program.ui_slot = std::move(slot);
    program.assets = std::make_shared<const live_assets::LiveAssets>(std::make_shared<config::EmbeddedUi>(),
                                                                     program.ui_slot);
    program.access = std::make_shared<const shell::AccessControl>(config::make_access_control());
    program.context = std::make_shared<app::LaunchContext>(app::LaunchContext{workspace, workspace});
    // The supervisor asks the runtime it is handed which sidecar to run.
    program.live = std::move(live);
    app::create_records(app, program);
    return program;
}

std::optional<fs::path> sidecar_executable(backend::DesktopBackendState& state) {
    auto process = state.child.lock();
    if (!process->has_value()) {
        return std::nullopt;
    }
    std::error_code error;
    auto target = fs::read_symlink("/proc/" + std::to_string((*process)->pid()) + "/exe", error);
    return error ? std::nullopt : std::optional<fs::path>(target);
}

TEST(LiveBuild, IsStagedChosenShownConfirmedAndRolledBack) {
    support::TempDir home;
    support::TempDir workspace;
    LiveEnvironment environment(home.path());
    const fs::path root = live_update::live_root(home.path());
    const auto native = live_update::NativeInfo::current(kAppVersion);
    const auto key = support::MinisignKeyPair::from_seed(11);
    const std::string pubkey = key.public_key_base64();

    // Answered from the main loop's context, so the check below runs on a thread of its own.
    support::LoopbackHttpServer server(release_service(make_build(key, native), native));

    // First launch: the bundle runs, and a check downloads B for the next launch.
    {
        live_runtime::LiveRuntime first(live_runtime::LiveRuntimeOptions{
            .root = root,
            .native = native,
            .pubkey = pubkey,
            .active = std::nullopt,
            .ui_slot = nullptr,
            .supported = true,
            .status = live_runtime::initial_status(native, live_runtime::StatusStart{.supported = true}),
            .base_url = server.origin(),
        });
        live_runtime::LiveStatus status;
        std::atomic<bool> checked{false};
        std::thread check([&] {
            status = first.check_and_wait(true);
            checked = true;
        });
        const bool finished = support::pump_until([&] { return checked.load(); }, 20s);
        check.join();
        ASSERT_TRUE(finished);
        EXPECT_EQ(status.state, live_runtime::LivePhase::ready) << status.error.value_or("");
        EXPECT_EQ(status.pending_build, kBuild);
        ASSERT_EQ(live_update::LiveState::load(root).pending, kBuild);
    }

    // Next launch: B is chosen, its interface fills the slot, and the program is handed its runtime.
    auto selection = live_update::select_at_launch(root, pubkey, native);
    ASSERT_TRUE(selection.active.has_value());
    ASSERT_EQ(selection.active->build, kBuild);
    const fs::path build_dir = selection.active->dir;
    auto slot = std::make_shared<live_assets::LiveUiSlot>();
    slot->set(live_assets::LiveUi{
        .build = selection.active->build,
        .dir = selection.active->dir / "ui",
        .files = selection.active->ui_files(),
    });
    auto runtime = std::make_shared<live_runtime::LiveRuntime>(live_runtime::LiveRuntimeOptions{
        .root = root,
        .native = native,
        .pubkey = pubkey,
        .active = std::move(selection.active),
        .ui_slot = slot,
        .supported = true,
        .status = live_runtime::initial_status(
            native, live_runtime::StatusStart{.supported = true,
                                              .active_build = kBuild,
                                              .pending_build = live_update::LiveState::load(root).pending}),
        .base_url = server.origin(),
    });

    const int status = support::run_application("live-build", [&](shell::Application& app) {
        app::Program program = program_for_test(app, workspace.path().string(), slot, runtime);
        program.services.clear_and_reload_main_window = [&program] {
            if (program.pages) {
                ui_cache::clear_and_reload(*program.pages, "main");
            }
        };
        auto setup = app::run_setup(app, program);
        ASSERT_TRUE(setup.has_value()) << setup.error();

        auto window = app.window("main");
        ASSERT_TRUE(window.has_value());
        auto* view = WEBKIT_WEB_VIEW(shell::gtk::content(*window));
        ASSERT_NE(view, nullptr);
        const auto page_text = [&] { return call_js(view, "return document.body.innerText;").value_or("?"); };

        // The main window shows B's page, and the page reported itself loaded.
        ASSERT_TRUE(wait_for_js(view, "document.body && document.body.innerText.indexOf('live build B') >= 0"))
            << page_text();
        EXPECT_TRUE(wait_for_js(view, "window.__LIVE_PAGE__ && window.__LIVE_PAGE__.ready === 'sent'"))
            << call_js(view, "return window.__LIVE_PAGE__;").value_or("?");

        // B's own sidecar runs (it names B in its ready line, or the supervisor would have
        // rolled B back), and with both halves ready B is confirmed.
        EXPECT_TRUE(support::pump_until([&] { return live_update::LiveState::load(root).is_confirmed(kBuild); }, 15s))
            << live_update::state_file_text(live_update::LiveState::load(root));
        EXPECT_TRUE(runtime->ui_ready());
        EXPECT_TRUE(runtime->core_ready());
        EXPECT_EQ(program.backend_state->live_build.get(), kBuild);
        const auto executable = sidecar_executable(*program.backend_state);
        ASSERT_TRUE(executable.has_value());
        EXPECT_EQ(fs::canonical(*executable), fs::canonical(build_dir / "bin" / "sidecar"));
        EXPECT_EQ(runtime->status().active_build, kBuild);

        // The page's own check, through the bridge to the row as setup composes it: the feed still
        // offers B, which is already in use, so the answer is the status with B active.
        const auto checked = call_js(view, R"(
            const status = await window.__CASEMENT__.invoke('live_update_check_now', { install: true });
            return { active: status.activeBuild, error: status.error ?? null };)");
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(nlohmann::json::parse(*checked), nlohmann::json({{"active", kBuild}, {"error", nullptr}})) << *checked;

        // A rollback drops B and the restart hook brings back the bundled interface and the
        // bundled sidecar (the demo one stands in for it from now on). It runs off the main
        // thread, as a failing sidecar's rollback does, since the hook's reload needs the main
        // loop.
        ::setenv("TRELK_CODE_SIDECAR_BIN", KESTROVA_DEMO_SIDECAR, 1);
        std::atomic<bool> rolled_back_done{false};
        bool rolled_back = false;
        std::thread rollback([&] {
            rolled_back = runtime->rollback(kBuild, "test");
            rolled_back_done = true;
        });
        const bool finished = support::pump_until([&] { return rolled_back_done.load(); }, 15s);
        rollback.join();
        ASSERT_TRUE(finished);
        EXPECT_TRUE(rolled_back);
        EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_STANDIN__ && document.body.innerText.indexOf('live build B') < 0"))
            << page_text();
        EXPECT_NE(call_js(view, "return document.documentElement.innerHTML;").value_or("").find("Kestrova"),
                  std::string::npos);
        EXPECT_TRUE(live_runtime::to_json(runtime->status())["activeBuild"].is_null());
        EXPECT_TRUE(live_update::LiveState::load(root).is_bad(kBuild));
        EXPECT_TRUE(support::pump_until(
            [&] {
                const auto running = sidecar_executable(*program.backend_state);
                return running && fs::equivalent(*running, KESTROVA_DEMO_SIDECAR);
            },
            10s));
        EXPECT_EQ(program.backend_state->live_build.get(), std::nullopt);

        program.backend_state->stop();
        program.pages.reset();
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
