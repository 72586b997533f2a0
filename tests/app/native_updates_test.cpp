// The native update run as the program binds it: a real update from a loopback feed into a
// temporary installation, mirrored into the tray and announced once per version through a
// stand-in notification server.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/display_name.h"
#include "app/native_updates.h"
#include "app/tray_menu.h"
#include "app/update_status.h"
#include "base/base64.h"
#include "config/app_config.h"
#include "desktop/notification_delivery.h"
#include "shell/application.h"
#include "shell/state_registry.h"
#include "support/loopback_http.h"
#include "support/minisign_signer.h"
#include "support/notification_server.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "update/feed_updater.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using support::Checks;

// The body of the test, run in a process of its own. It reports through check, and returns early
// where going on would dereference a missing application or menu.
void install_announce_and_mirror(const support::MockNotificationServer& server, Checks& check) {
    const support::TempDir dir;
    const fs::path root = dir / "lib/kestrova";
    // The installation to be replaced; the update later writes to this same path, so the content
    // tells which program is there.
    dir.write("lib/kestrova/bin/kestrova", "old program\n");
    fs::permissions(root / "bin/kestrova", fs::perms(0755));

    // A new key pair for the run: the private half signs the package here, and the updater gets
    // the public half below.
    const auto key = support::MinisignKeyPair::generate();
    const std::string package =
        support::TarBuilder().file("bin/kestrova", "new program\n", 0755).file("Resources/app.css", "body{}\n").tar_gz();
    support::ScriptedHttpServer feed;
    nlohmann::ordered_json document;
    document["version"] = "0.4.0";
    // The address is known once the feed server runs. The size and signature are taken from the
    // very bytes served below, since a change to the package after this point would no longer
    // match them.
    document["platforms"]["linux-x86_64"] = {{"url", feed.base_url() + "/package.tar.gz"},
                                             {"size", package.size()},
                                             {"signature", base::base64::encode(key.sign(package))}};
    feed.respond("/feed", {.status = 200, .reason = "OK", .headers = {}, .body = document.dump(), .filler_bytes = 0});
    feed.respond("/package.tar.gz", {.status = 200, .reason = "OK", .headers = {}, .body = package, .filler_bytes = 0});

    auto application = shell::Application::create({.identifier = "com.kestrova.tests.nativeupdates", .arguments = {"kestrova"}});
    check(application.has_value(), "the application is built");
    if (!application) {
        return;
    }
    shell::Application& app = **application;
    auto menu = build_tray_menu("Kestrova", "0.3.10");
    check(menu.has_value(), "the tray menu is built");
    if (!menu) {
        return;
    }
    // Must come before the run. The run is given the application and no menu, so the tray record
    // has to be found through the application's state.
    app.state().manage(app::kTrayMenuKey, menu->state);

    auto state = std::make_shared<update::UpdateState>();
    update::UpdateRun run = native_update_run(app, state, dir / "home");
    // Replaces one part of the run as the program binds it, so that the updater uses the loopback
    // feed and the temporary root. The lambda refers to locals of this function, so the run must
    // not outlive them.
    run.make_updater = [&] {
        return update::make_feed_updater({.feed_url = feed.base_url() + "/feed",
                                          .pubkey = key.public_key_base64(),
                                          .running_version = "0.3.10",
                                          .platform = "linux-x86_64",
                                          .install_root = root,
                                          .work_dir = dir / "work"});
    };

    update::check_and_install_update(*state, run);
    // The call above has finished the work when it returns, so the status can be compared without
    // waiting.
    check(state->snapshot() == update::UpdateStatus{.state = update::UpdatePhase::ready, .version = "0.4.0"},
          "the update is ready: " + update::to_json(state->snapshot()).dump());
    check(dir.read("lib/kestrova/bin/kestrova") == "new program\n", "the new program is installed");
    // Nothing here writes to the tray directly; the text changed because the run mirrors its
    // status there.
    check(menu->state->status_item.text() == "Status: Update Available", "tray: " + menu->state->status_item.text());
    check(menu->state->restart_item.text() == "Restart to Update (0.4.0)" && menu->state->restart_item.enabled(),
          "the restart item offers the version");

    // The same version installed again by a later run (the status was moved on meanwhile) is
    // not announced again.
    set_update_status(app, *state, update::UpdatePhase::idle, std::nullopt, std::nullopt);
    // The updater is built with running version 0.3.10 again, so the feed's 0.4.0 still counts as
    // newer and is installed a second time.
    update::check_and_install_update(*state, run);
    check(state->ready_version() == "0.4.0", "installed again");

    // The notification is posted from the main loop, which answers when the server took it.
    check(support::pump_until([] { return desktop::posts_in_flight() == 0; }), "the post completed");
    // The list is read after the pump, when no post is in flight; read earlier, it could miss a
    // call or hide a second one. The references belong to this function, which releases them at
    // the end.
    std::vector<GVariant*> calls = server.notify_calls();
    check(calls.size() == 1, "one notification for the version, got " + std::to_string(calls.size()));
    if (!calls.empty()) {
        const std::string expected_title = display_app_name(config::app_config().product_name) + " 0.4.0 is ready";
        // Notify takes the application name, the replaced id, the icon and then the summary, so
        // the title is argument 3 and the application name is argument 0.
        check(support::string_at(calls[0], 3) == expected_title, "title: " + support::string_at(calls[0], 3));
        check(support::string_at(calls[0], 0) == config::app_config().identifier, "posted as the application");
    }
    for (GVariant* call : calls) {
        g_variant_unref(call);
    }
}

TEST(NativeUpdatesInTheProgram, AnInstalledUpdateIsMirroredIntoTheTrayAndAnnouncedOncePerVersion) {
    if (!support::can_mock_notification_server()) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    }
    // The fresh process keeps the application object and the bus connection away from the other
    // tests.
    support::expect_in_fresh_process([] {
        return support::with_notification_server(
            install_announce_and_mirror);
    });
}

}  // namespace
}  // namespace app
