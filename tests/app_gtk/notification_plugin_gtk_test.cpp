// The notification plug-in as the program registers it (confined to the application's pages),
// in a real web view against a stand-in notification server: an application page gets the web
// Notification interface backed by the desktop's server, and a loopback page keeps its own.
// Each scenario runs in a fresh process, whose delivery reaches that process's private bus.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_origin_plugin.h"
#include "desktop/notification_plugin.h"
#include "desktop/session_notifications.h"
#include "shell/gtk/app_webview.h"
#include "support/gtk_harness.h"
#include "support/notification_server.h"

namespace app {
namespace {

using Json = nlohmann::json;
using support::Checks;

// Drives one web view through a notification's whole life, then through refused requests, and last
// through a page of another origin. Scripts go in through this helper, which turns the page's
// answer into JSON; a failed script gives its error text and an unparsable answer a discarded
// value, so neither throws and the comparison decides. State is kept on the page's window object
// between scripts, so their order matters. The server's record of calls is read after the first
// notification and again at the end, and must hold one call both times.
Json run(WebKitWebView* view, const std::string& body) {
    auto result = support::call_js(view, body);
    return result ? Json::parse(*result, nullptr, false) : Json(result.error());
}

void notify_from_the_page(const support::MockNotificationServer& server, Checks& check) {
    // The server is expected to receive this same name as the sender, so it is set before the
    // plug-in is made.
    check(desktop::notification_identity::configure("com.kestrova.tests.pageplugin").has_value(), "identity");
    // Declared before the plug-in, whose click handler holds a reference to it and must not
    // outlive it.
    int brought_forward = 0;
    auto plugin = std::make_shared<AppOriginOnly>(std::make_unique<desktop::NotificationPlugin>(
        desktop::NotificationPluginOptions{.on_click = [&brought_forward] { ++brought_forward; }, .default_icon = {}}));
    // Serves the page of another origin that the view is sent to near the end.
    support::LoopbackHttpServer site(std::map<std::string, std::string>{{"/page.html", "<!doctype html><title>site</title>"}});
    auto context = support::make_app_web_context({{"/index.html", "<!doctype html><title>app</title>"}}, {}, {plugin});
    check(context != nullptr, "the context is built");
    if (!context) {
        // A failed check is only recorded and the function goes on, so it has to leave by itself
        // before the context is dereferenced.
        return;
    }
    auto view = shell::AppWebView::create_on_main(*context, shell::AppWebViewOptions{"main"});
    support::TestWindow window(GTK_WIDGET(view->widget()));
    WebKitWebView* page = view->widget();
    check(support::load_and_wait(page, [&] { view->load_on_main("index.html"); }), "the app page loads");

    check(run(page, "return Notification.permission;") == "granted", "the permission reads granted");
    // Both forms of the web interface are asked, the callback and the promise, since pages use
    // either.
    check(run(page, R"(
        const viaCallback = await new Promise(resolve => Notification.requestPermission(resolve));
        return [await Notification.requestPermission(), viaCallback];)") == Json({"granted", "granted"}),
          "asking for it resolves granted, the callback form too");
    // The object and the event list are put on window so that later scripts can reach them. The
    // handlers are attached in the same script that makes the notification, so an event delivered
    // in a later turn cannot be missed. Click uses the onclick property and the others use
    // listeners, which covers both ways to subscribe.
    check(run(page, R"(
        window.seen = [];
        window.made = new Notification('t', { body: 'b' });
        for (const type of ['show', 'close']) made.addEventListener(type, () => seen.push(type));
        made.onclick = () => seen.push('click');
        return typeof made.close;)") == "function",
          "a notification is made");
    // The page's show event is awaited first, so the server's record is read once the post has
    // gone through.
    check(support::wait_for_js(page, "window.seen.includes('show')"), "it is shown");

    std::vector<GVariant*> calls = server.notify_calls();
    check(calls.size() == 1, "the server got one notification");
    if (!calls.empty()) {
        // The arguments follow the desktop's Notify call: 0 is the application's name, 3 the
        // summary and 4 the body.
        check(support::string_at(calls[0], 3) == "t" && support::string_at(calls[0], 4) == "b",
              "with the page's title and body: " + support::string_at(calls[0], 3) + "|" + support::string_at(calls[0], 4));
        check(support::string_at(calls[0], 0) == "com.kestrova.tests.pageplugin", "posted as the application");
    }
    // The calls are handed over as references that the caller must release.
    for (GVariant* call : calls) {
        g_variant_unref(call);
    }

    // What the user does reaches the page's object.
    server.action_invoked(1, "default");
    // The action named "default" is what a desktop server reports when the notification itself is
    // clicked.
    check(support::wait_for_js(page, "window.seen.includes('click')"), "a click fires onclick");
    check(brought_forward == 1, "and brings the program forward");
    check(run(page, "made.close(); return true;") == true, "the page closes it");
    check(support::wait_for_js(page, "window.seen.includes('close')"), "the close fires the close event");
    check(run(page, "return seen;") == Json({"show", "click", "close"}), "each event once, in order");

    // The script returns the caught value as it is, so the call must reject with the bare sentence
    // and not with an Error object.
    check(run(page, R"(
        try { await window.__CASEMENT__.invoke('plugin:notification|create_channel', { id: 'c' }); }
        catch (e) { return e; })") == "create_channel is not supported on this platform",
          "an unsupported call answers the sentence");

    // What a page may ask is bounded: the refusal says why, and nothing reaches the server.
    check(run(page, R"(
        const refusal = async (command, args) => {
          try { await window.__CASEMENT__.invoke('plugin:notification|' + command, args); return 'posted'; }
          catch (e) { return String(e); }
        };
        const long = 'x'.repeat(64 * 1024 + 1);
        return [await refusal('notify', { title: 't', body: long }),
                await refusal('notify', { title: long }),
                await refusal('batch', { notifications: Array.from({ length: 101 }, () => ({ title: 't' })) })];)") ==
              Json({"a notification's body is longer than 64 KiB", "a notification's title is longer than 64 KiB",
                    "a batch holds at most 100 notifications"}),
          "a text over 64 KiB and a batch over 100 are refused");
    // The body has 65,537 characters, one more than 64 × 1024. The script answers only when the
    // error event fires, so a refusal that stayed silent would not pass.
    check(run(page, R"(
        const refused = new Notification('t', { body: 'x'.repeat(64 * 1024 + 1) });
        await new Promise(resolve => refused.addEventListener('error', resolve));
        return true;)") == true,
          "a Notification with such a text reports an error");

    // A page of another origin in the same view keeps the engine's own Notification, if any.
    check(support::load_and_wait(page, [&] { view->load_on_main(site.url("/page.html")); }), "the site loads");
    // True when the engine offers no Notification at all, or when its source text reads as native
    // code; a function defined by a script would show its own source instead. The call through
    // Function.prototype avoids any toString set on the object.
    const Json own = run(page, R"(
        return typeof window.Notification !== 'function' ||
               /\[native code\]/.test(Function.prototype.toString.call(window.Notification));)");
    check(own == true, "the site's Notification is not the bridge: " + own.dump());
    // Being stopped in either way passes: without a bridge object the call throws, with one it
    // must reject, and the catch turns both into text other than 'posted'.
    check(run(page, R"(
        try { await window.__CASEMENT__.invoke('plugin:notification|notify', { title: 'x' }); return 'posted'; }
        catch (e) { return String(e); })") != "posted",
          "nor can the site post through the plug-in");
    calls = server.notify_calls();
    // The record covers the whole run, so a count of one also shows that the oversized texts, the
    // large batch and the site's attempt never arrived.
    check(calls.size() == 1, "nothing more reached the server");
    for (GVariant* call : calls) {
        g_variant_unref(call);
    }
}

TEST(NotificationPluginInPages, AnAppPageNotifiesThroughTheDesktopAndASiteKeepsItsOwn) {
    if (!support::can_mock_notification_server()) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    }
    // The scenario's result comes back as the process's outcome, since its checks are made outside
    // this one.
    support::expect_in_fresh_process([] { return support::with_notification_server(notify_from_the_page); });
}

}  // namespace
}  // namespace app
