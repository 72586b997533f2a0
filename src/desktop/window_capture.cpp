/*
 * Requests a PNG of the main window and passes on a single result: the encoded picture or an error
 * text. A missing window is answered through the callback directly; after that the callback
 * belongs to the answer slot, and both the snapshot and the time-out settle it there.
 */
#include "desktop/window_capture.h"

#include <optional>
#include <utility>

#include "base/base64.h"
#include "shell/answer_in_time.h"

namespace window_capture {

namespace {

constexpr const char* kMainWindow = "main";

}  // namespace

void capture_main_window(const shell::Application& app, const std::shared_ptr<shell::AppPages>& pages,
                         std::move_only_function<void(base::Result<std::string>)> done,
                         std::chrono::steady_clock::duration timeout) {
    if (!app.window(kMainWindow)) {
        done(base::fail("the main window is not open"));
        return;
    }
    // The engine may call back more than once, or after the time-out: one answer counts.
    const auto slot = shell::answer_in_time<std::string>(
        timeout, {.timed_out = "the screenshot timed out", .cancelled = "the screenshot was cancelled"},
        std::move(done));
    // The lambda keeps its own copy of the slot, so a picture can still be delivered after this
    // function has returned.
    auto deliver = [slot](std::optional<std::string> png) {
        if (png) {
            slot->send(base::base64::encode(*png));
        } else {
            slot->send(base::fail("couldn't capture the window"));
        }
    };
    if (!pages || !pages->snapshot_png_on_main(kMainWindow, std::move(deliver))) {
        slot->send(base::fail("the main window is not ready"));
    }
}

}  // namespace window_capture
