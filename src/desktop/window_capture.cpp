#include "desktop/window_capture.h"

#include <optional>
#include <utility>

#include "base/base64.h"
#include "base/oneshot.h"
#include "browser/once.h"

namespace window_capture {

namespace {

constexpr const char* kMainWindow = "main";

// The PNG bytes, or the message that says why there are none.
using Captured = base::Result<std::string>;

// On the main thread: starts the snapshot of the main window's view and sends what it gives
// through `sender`.
void snapshot_png(const std::shared_ptr<shell::AppPages>& pages,
                  base::OneShotSender<Captured> sender) {
    // The engine may call back more than once, or after the waiter gave up: one delivery counts.
    auto slot = std::make_shared<browser_profile::Once<Captured>>(std::move(sender));
    auto deliver = [slot](std::optional<std::string> png) {
        slot->send(png ? Captured(std::move(*png))
                       : Captured(base::fail("couldn't capture the window")));
    };
    if (!pages || !pages->snapshot_png_on_main(kMainWindow, std::move(deliver))) {
        slot->send(base::fail("the main window is not ready"));
    }
}

}  // namespace

base::Result<std::string> capture_main_window(const shell::Application& app,
                                              shell::PagesOnMain pages,
                                              std::chrono::steady_clock::duration timeout) {
    if (!app.window(kMainWindow)) {
        return base::fail("the main window is not open");
    }
    auto captured = browser_profile::on_main<Captured>(
        timeout, [pages = std::move(pages)](base::OneShotSender<Captured> sender) {
            snapshot_png(pages.lock_on_main(), std::move(sender));
        });
    if (!captured) {
        if (captured.error() == base::kTimedOut) {
            return base::fail("the screenshot timed out");
        }
        if (captured.error() == base::kCancelled) {
            return base::fail("the screenshot was cancelled");
        }
        return base::fail(std::move(captured.error()));  // the main thread takes no more work
    }
    if (!*captured) {
        return base::fail(std::move(captured->error()));
    }
    return base::base64::encode(**captured);
}

}  // namespace window_capture
