#pragma once
// A picture of the main window: what its web view shows, as PNG bytes in base64 text, for the
// page to keep or send on (a bug report, a support request).

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/app_pages.h"
#include "shell/application.h"

namespace window_capture {

// How long a capture may take before the page is told it timed out.
inline constexpr std::chrono::seconds kCaptureTimeout{10};

// The visible area of the window "main"'s web view as a PNG in standard base64 with padding.
// Fails with "the main window is not open", "the main window is not ready" (no web view yet),
// "couldn't capture the window", "the screenshot was cancelled", "the screenshot timed out",
// or the window shell's text when the main thread takes no more work. Waits up to `timeout`,
// so it runs on a task of the runtime, never on the main thread.
base::Result<std::string> capture_main_window(
    const shell::Application& app, shell::PagesOnMain pages,
    std::chrono::steady_clock::duration timeout = kCaptureTimeout);

}  // namespace window_capture
