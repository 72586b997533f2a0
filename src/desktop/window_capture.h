#pragma once
// A picture of the main window: what its web view shows, as PNG bytes in base64 text, for the
// page to keep or send on (a bug report, a support request).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/app_pages.h"
#include "shell/application.h"

namespace window_capture {

// How long a capture may take before the page is told it timed out.
inline constexpr std::chrono::seconds kCaptureTimeout{10};

// On the main thread: hands `done` the visible area of the window "main"'s web view as a PNG in
// standard base64 with padding, later, once. Fails with "the main window is not open", "the
// main window is not ready" (no web view yet), "couldn't capture the window", "the screenshot
// was cancelled", or "the screenshot timed out" once `timeout` has passed on the main loop
// without a picture.
void capture_main_window(const shell::Application& app, const std::shared_ptr<shell::AppPages>& pages,
                         std::move_only_function<void(base::Result<std::string>)> done,
                         std::chrono::steady_clock::duration timeout = kCaptureTimeout);

}  // namespace window_capture
